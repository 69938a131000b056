#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Lets a test drive the real application binary from outside: every line read on the
// standard input is typed, character by character, as key presses into the widget that
// `target` answers (the editor), and then "typed <count>" is written on the standard
// output. A line "ime <text>" goes through the input method instead: <text> composed, then
// committed, as a user's input method sends it. "ready" is written once the event loop runs. Only built into a running
// application when the environment variable NARVELO_TYPE_FROM_STDIN is "1"; nothing
// reads the standard input otherwise.
class StdinTyping : public QObject
{
    Q_OBJECT
public:
    static bool isRequested();

    explicit StdinTyping(std::function<QWidget *()> target, QObject *parent = nullptr);

private:
    void type(const QString &text);
    void compose(const QString &text);

    std::function<QWidget *()> m_target;
};
