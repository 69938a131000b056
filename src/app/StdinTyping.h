#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Lets a test drive the real application binary from outside: every line read on the
// standard input is typed, character by character, as key presses into the widget that
// `target` answers (the editor), and then "typed <count>" is written on the standard
// output. A line "ime <text>" goes through the input method instead: <text> composed, then
// committed, as a user's input method sends it. A line "copy" selects the whole text and
// copies it with the keyboard (Ctrl+A, Ctrl+C), then writes "copied <length of the clipboard's text>". "ready" is written once the event loop runs. Only built into a running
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
    void copyAll();

    std::function<QWidget *()> m_target;
};
