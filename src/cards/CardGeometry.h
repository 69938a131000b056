#pragma once

#include <QRectF>
#include <QSizeF>

// The sizing rule every card shares. A card spans the line it stands in, less a margin
// on the right; its height is its own.
namespace CardGeometry {

// The line width assumed when neither the line nor its container has a usable width.
inline constexpr qreal kFallbackLineWidth = 320;
// What a card leaves free of the line width.
inline constexpr qreal kWidthInset = 18;
// How far the card is meant to hang below the baseline. Qt puts an inline object's
// bottom on the baseline, so the editor cannot draw it lower; the figure stays part of
// every card's rectangle, and click zones are taken relative to the drawn rectangle.
inline constexpr qreal kBaselineOffset = -6;
// The frame of an object of the card type that holds no card.
inline constexpr QSizeF kDefaultObjectSize{200, 80};

// The line width: `lineWidth` when above 1, else `fallbackWidth` when above 1, else 320.
qreal lineWidth(qreal lineWidth, qreal fallbackWidth);

// The card width for a line: the line width less 18, rounded down, at least 1.
qreal cardWidth(qreal lineWidth, qreal fallbackWidth);

// The card's rectangle relative to the baseline: origin (0, -6), the card width and
// `height`.
QRectF cardBounds(qreal lineWidth, qreal fallbackWidth, qreal height);

} // namespace CardGeometry
