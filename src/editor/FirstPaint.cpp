/*
 * Installs a one-shot paint filter on a widget and runs the callback on the event-loop turn after
 * that paint.
 */
#include "editor/FirstPaint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

void FirstPaint::watch(QWidget &widget, std::function<void()> then)
{
    // Parented to the widget, so it is deleted with it and needs no owner here.
    new FirstPaint(widget, std::move(then));
}

FirstPaint::FirstPaint(QWidget &widget, std::function<void()> then)
    : QObject(&widget)
    , m_then(std::move(then))
{
    widget.installEventFilter(this);
}

bool FirstPaint::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && m_then) {
        watched->removeEventFilter(this);
        // After the paint: the filter sees the event before the widget draws.
        QTimer::singleShot(0, this, [this, then = std::exchange(m_then, {})] {
            deleteLater();
            then();
        });
        // False lets the paint go on to the widget.
        return false;
    }
    return QObject::eventFilter(watched, event);
}
