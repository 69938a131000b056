/*
 * Paints a rounded card, filled and outlined with a thin hairline, through a static helper that
 * other painters reuse with their own colours.
 */
#include "settings/SettingsCardBackground.h"

#include "settings/SettingsStyle.h"

#include <QPainter>
#include <QPainterPath>

SettingsCardBackground::SettingsCardBackground(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
}

void SettingsCardBackground::paintCard(QPainter &painter, const QRectF &rect, const QColor &fill,
                                       const QColor &stroke, qreal strokeWidth)
{
    // save() and restore() keep the antialiasing hint and the pen from leaking into the caller's
    // painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half the stroke keeps the whole stroke inside `rect`; a 0.5 stroke insets 0.25
    // on each side.
    const QRectF shape = rect.adjusted(strokeWidth / 2, strokeWidth / 2, -strokeWidth / 2, -strokeWidth / 2);
    QPainterPath path;
    path.addRoundedRect(shape, 7, 7);
    painter.fillPath(path, fill);
    painter.setPen(QPen(stroke, strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPath(path);
    painter.restore();
}

void SettingsCardBackground::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintCard(painter, rect(), SettingsStyle::color(this, SemanticColor::windowFill),
              SettingsStyle::withAlpha(SettingsStyle::color(this, SemanticColor::separator), 0.3), 0.5);
}
