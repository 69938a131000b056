#pragma once

#include "model/InsertBlock.h"
#include "theme/ColorScheme.h"

#include <QColor>
#include <QFont>
#include <QRectF>

class QPainter;

// One row of the slash menu: the kind's icon on a small rounded tile, then its title. A
// selected row is filled and tinted with the accent; the others are tinted in the
// secondary text colour on no fill.
struct SlashMenuRow
{
    static constexpr qreal kHeight = 28;
    static constexpr qreal kRadius = 6;
    static constexpr qreal kHorizontalPadding = 8;
    static constexpr qreal kTileSize = 22;
    static constexpr qreal kTileRadius = 5;
    static constexpr int kIconSize = 14;
    static constexpr qreal kSpacing = 10;
    static constexpr qreal kTitleSize = 13;

    InsertBlock block;
    bool isSelected = false;
    QColor accent;
    ColorScheme scheme = ColorScheme::light;

    // The icon or title colour.
    QColor tint() const;
    // The row's fill; transparent when not selected.
    QColor fill() const;
    // Paints the row into `rect` (kHeight high) with `titleFont`.
    void paint(QPainter &painter, const QRectF &rect, const QFont &titleFont) const;
};
