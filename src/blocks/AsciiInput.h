#pragma once

#include <QObject>

class QWidget;

// Makes a field that takes only ASCII (a time "HH:mm") usable with the input method left
// on: the input method is asked for Latin input, and what it sends anyway in full-width
// forms ("１０：３０") reaches the field folded to ASCII, in the composition and in the
// committed text alike.
class AsciiInput : public QObject
{
    Q_OBJECT
public:
    // Installs on `field` and on its child that edits the text (a spin box's line edit);
    // owned by `field`.
    static void install(QWidget *field, Qt::InputMethodHints hints = Qt::ImhPreferNumbers);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit AsciiInput(QObject *parent) : QObject(parent) {}
    bool m_forwarding = false;
};
