/*
 * Paints one slash menu row with one painter. A selected row first gets a rounded accent fill.
 * Then comes a faint rounded tile with the kind's icon, then the title, elided to the space left.
 * tint() and fill() pick colours from isSelected, so a selected row takes its fill, tile and icon
 * colour from the accent.
 */
#include "editor/SlashMenuRow.h"

#include "editor/SlashMenuIcons.h"
#include "theme/SystemColors.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QColor withAlpha(QColor color, qreal alpha)
{
    // setAlphaF replaces the alpha rather than scaling it, so any accent gives the same 0.16 fill
    // opacity.
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

QColor SlashMenuRow::tint() const
{
    return isSelected ? accent : SystemColors::color(SemanticColor::secondaryLabel, scheme);
}

QColor SlashMenuRow::fill() const
{
    return isSelected ? withAlpha(accent, 0.16) : QColor(Qt::transparent);
}

void SlashMenuRow::paint(QPainter &painter, const QRectF &rect, const QFont &titleFont) const
{
    // The save and restore keep the hints, font and pen set here from leaking into the next row
    // painted with the same painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (isSelected) {
        QPainterPath row;
        row.addRoundedRect(rect, kRadius, kRadius);
        painter.fillPath(row, fill());
    }

    const QColor iconTint = tint();
    // The 22 px tile sits 8 px from the row's left edge and is centred vertically. In a 28 px row
    // with its top at 6, it spans y 9 to 31.
    const QRectF tile(rect.left() + kHorizontalPadding, rect.center().y() - kTileSize / 2, kTileSize, kTileSize);
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, kTileRadius, kTileRadius);
    painter.fillPath(tilePath, withAlpha(iconTint, 0.12));
    // The icon is rendered at the target device's ratio so it stays sharp on dense screens.
    // Without a device, the ratio falls back to 1.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap icon = SlashMenuIcons::pixmap(block, iconTint, kIconSize, ratio);
    // The 14 px icon is centred in the 22 px tile, leaving 4 px on each side.
    const QPointF iconAt(tile.center().x() - kIconSize / 2.0, tile.center().y() - kIconSize / 2.0);
    painter.drawPixmap(iconAt, icon);

    const qreal titleLeft = tile.right() + kSpacing;
    // The title runs from 10 px right of the tile to 8 px before the row's right edge.
    const QRectF titleRect(titleLeft, rect.top(), rect.right() - kHorizontalPadding - titleLeft, rect.height());
    painter.setFont(titleFont);
    painter.setPen(SystemColors::color(SemanticColor::label, scheme));
    // elidedText takes an integer width, so the fractional part of the title width is dropped.
    const QString title = painter.fontMetrics().elidedText(block.title(), Qt::ElideRight, int(titleRect.width()));
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.restore();
}
