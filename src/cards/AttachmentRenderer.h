#pragma once

#include "theme/ColorScheme.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QStringView>

#include <functional>

// Drawing helpers every card renderer shares.
namespace AttachmentRenderer {

// Draws into a new transparent bitmap of `size` points at `scale` pixels per point: the
// pixel size is size × scale rounded to the nearest integer, at least 1 each way; the image
// carries the scale as its device pixel ratio, so it draws back at `size` points. `draw`
// gets a painter in points (origin top left, y down) with antialiasing and smooth image
// scaling on, and the rectangle (0, 0, width, height). A bitmap that cannot be made (a size
// or scale that is not finite and positive, or no memory) gives a null image.
QImage rasterize(QSizeF size, qreal scale, const std::function<void(QPainter &, const QRectF &)> &draw);

// The rectangle with each edge moved to the nearest pixel edge at `scale` (rounded half
// away from zero); unchanged when scale is not above 0.
QRectF pixelAligned(const QRectF &rect, qreal scale);

// The named symbol at `pointSize` in `color`, drawn at `scale`; a null image for a name
// the set does not hold. Only the symbol's own pixels take the colour. Names: "doc",
// "checkmark", "xmark", "plus", "minus".
QImage tintedSymbol(QStringView name, qreal pointSize, const QColor &color, qreal scale = 2.0);

// The frame most cards share: a rounded rectangle of radius 8 inset by half a point,
// filled with the secondary fill colour (or `fill` when valid) and stroked with the
// separator colour at width 1.
void drawCardFrame(QPainter &painter, const QRectF &rect, ColorScheme appearance, const QColor &fill = QColor());

} // namespace AttachmentRenderer
