#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Runs a call once a widget has drawn itself for the first time from now on: the next turn
// of the event loop after its next paint, so that the frame is finished first. A long
// note's load holds its later work until its first part is on screen with this.
class FirstPaint : public QObject
{
    Q_OBJECT
public:
    // Watches `widget` (and goes with it); `then` runs once, never if the widget goes first.
    static void watch(QWidget &widget, std::function<void()> then);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    FirstPaint(QWidget &widget, std::function<void()> then);

    std::function<void()> m_then;
};
