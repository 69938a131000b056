/*
 * A width falls back from the line to the container to a fixed width, and a card takes that width
 * less an inset.
 */
#include "cards/CardGeometry.h"

#include <algorithm>
#include <cmath>

namespace CardGeometry {

qreal lineWidth(qreal line, qreal fallbackWidth)
{
    if (line > 1)
        return line;
    if (fallbackWidth > 1)
        return fallbackWidth;
    return kFallbackLineWidth;
}

qreal cardWidth(qreal line, qreal fallbackWidth)
{
    return std::max<qreal>(1, std::floor(lineWidth(line, fallbackWidth) - kWidthInset));
}

QRectF cardBounds(qreal line, qreal fallbackWidth, qreal height)
{
    return QRectF(0, kBaselineOffset, cardWidth(line, fallbackWidth), height);
}

} // namespace CardGeometry
