#include "app/OverlayCover.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QWidget>

OverlayCover::OverlayCover(QWidget *panel, std::function<QRegion()> covered, QObject *parent)
    : QObject(parent), m_panel(panel), m_covered(std::move(covered))
{
}

void OverlayCover::watch(QWidget *target)
{
    if (m_target == target)
        return;
    if (m_target)
        m_target->removeEventFilter(this);
    m_target = target;
    if (m_target)
        m_target->installEventFilter(this);
}

bool OverlayCover::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Paint || watched != m_target || m_sending || !m_panel || !m_panel->isVisible()
        || m_panel->window() != m_target->window())
        return false;
    QWidget *window = m_target->window();
    const QPoint offset = m_panel->mapTo(window, QPoint(0, 0)) - m_target->mapTo(window, QPoint(0, 0));
    const auto *paint = static_cast<QPaintEvent *>(event);
    const QRegion inSight = paint->region() - m_covered().translated(offset);
    if (inSight == paint->region())
        return false;
    if (inSight.isEmpty())
        return true;
    // The widget paints the bounding rectangle of what it is given: give it the part in
    // sight alone. The painter's clip is the frame's, so nothing outside that is touched.
    QPaintEvent cut(inSight);
    m_sending = true;
    QCoreApplication::sendEvent(m_target, &cut);
    m_sending = false;
    return true;
}
