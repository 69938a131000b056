/*
 * A fixed-size label that paints its own capsule: the size hint pads the text by 10 pixels across
 * and 3 down, and paintEvent fills the whole rect as a pill with a radius of half its height, then
 * centres the text on it.
 */
#include "settings/CapsuleBadge.h"

#include "settings/SettingsStyle.h"

#include <QPainter>

CapsuleBadge::CapsuleBadge(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setFont(SettingsStyle::font(9, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CapsuleBadge::sizeHint() const
{
    const QFontMetrics metrics(font());
    // For text 20 pixels wide and 12 high the badge is 30 by 15, so paintEvent rounds it with a
    // radius of 7.5 and the ends are full semicircles.
    return QSize(metrics.horizontalAdvance(text()) + 10, metrics.height() + 3);
}

void CapsuleBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule(rect());
    const qreal radius = capsule.height() / 2;
    p.setPen(Qt::NoPen);
    // One step stronger than the card under it, so the capsule shows on the card.
    p.setBrush(SettingsStyle::withAlpha(SettingsStyle::color(this, SemanticColor::separator), 0.7));
    p.drawRoundedRect(capsule, radius, radius);
    p.setPen(SettingsStyle::color(this, SemanticColor::secondaryLabel));
    p.drawText(rect(), Qt::AlignCenter, text());
}
