/*
 * Paints a 7 × 7 dot in the colour SettingsStyle gives for the stored semantic role, and repaints
 * only when the role actually changes.
 */
#include "settings/StatusDot.h"

#include "settings/SettingsStyle.h"

#include <QPainter>

StatusDot::StatusDot(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(7, 7);
}

void StatusDot::setRole(SemanticColor role)
{
    if (role == m_role)
        return;
    m_role = role;
    update();
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(SettingsStyle::color(this, m_role));
    p.drawEllipse(QRectF(rect()));
}
