/*
 * Drawing routines shared by the card renderers. rasterize makes a transparent image at a pixel
 * scale and runs a callback on it in points. tintedSymbol builds a path on a unit square from a
 * small set of names, draws it through rasterize and colours only the drawn pixels. pixelAligned
 * snaps a rectangle's edges to the pixel grid. drawCardFrame paints the rounded, outlined frame
 * the cards have in common.
 */
#include "cards/AttachmentRenderer.h"

#include "theme/SystemColors.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace AttachmentRenderer {

namespace {

// Corner radius of the card frame, in points.
constexpr qreal kCornerRadius = 8;
// Largest side of a card bitmap in pixels; anything larger is no sensible card and would
// only exhaust memory.
constexpr qreal kMaxPixels = 32768;

int pixels(qreal points, qreal scale)
{
    // Rounded to the nearest pixel and at least 1. Example: 10.3 points at scale 2 give 20.6, so
    // 21 pixels.
    return int(std::max<long>(1, std::lround(points * scale)));
}

// The symbols, drawn on a square of side 1 (x right, y down) and scaled to the point
// size. Lines are stroked at a tenth of the side, the way a regular-weight symbol reads.
struct Symbol
{
    QPainterPath path;
    bool stroked;
};

// Fills `out` and returns true for a known name; an unknown name returns false and leaves `out`
// untouched.
bool symbolPath(QStringView name, Symbol &out)
{
    QPainterPath path;
    if (name == u"doc") {
        // A sheet with its top right corner folded.
        path.moveTo(0.2, 0.05);
        path.lineTo(0.6, 0.05);
        path.lineTo(0.82, 0.27);
        path.lineTo(0.82, 0.95);
        path.lineTo(0.2, 0.95);
        path.closeSubpath();
        path.moveTo(0.6, 0.05);
        path.lineTo(0.6, 0.27);
        path.lineTo(0.82, 0.27);
        out = {path, true};
        return true;
    }
    if (name == u"checkmark") {
        path.moveTo(0.15, 0.52);
        path.lineTo(0.4, 0.78);
        path.lineTo(0.87, 0.22);
        out = {path, true};
        return true;
    }
    if (name == u"xmark") {
        path.moveTo(0.2, 0.2);
        path.lineTo(0.8, 0.8);
        path.moveTo(0.8, 0.2);
        path.lineTo(0.2, 0.8);
        out = {path, true};
        return true;
    }
    if (name == u"plus" || name == u"minus") {
        path.moveTo(0.12, 0.5);
        path.lineTo(0.88, 0.5);
        if (name == u"plus") {
            path.moveTo(0.5, 0.12);
            path.lineTo(0.5, 0.88);
        }
        out = {path, true};
        return true;
    }
    return false;
}

} // namespace

QImage rasterize(QSizeF size, qreal scale, const std::function<void(QPainter &, const QRectF &)> &draw)
{
    // Rejects NaN and infinite values, a scale of zero or below, and any side past the pixel
    // limit.
    if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || !std::isfinite(scale) || scale <= 0
        || size.width() * scale > kMaxPixels || size.height() * scale > kMaxPixels)
        return QImage();
    QImage image(pixels(size.width(), scale), pixels(size.height(), scale), QImage::Format_ARGB32_Premultiplied);
    // A failed allocation also ends in a null image.
    if (image.isNull())
        return QImage();
    // With the ratio set before the painter opens, the painter works in points and the image draws
    // back at `size`.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // save and restore keep the callback's state changes from outliving it. end finishes painting
    // before the image is returned.
    painter.save();
    draw(painter, QRectF(QPointF(0, 0), size));
    painter.restore();
    painter.end();
    return image;
}

QRectF pixelAligned(const QRectF &rect, qreal scale)
{
    // Written as !(scale > 0) so that NaN is rejected too.
    if (!(scale > 0))
        return rect;
    // Example at scale 2: an edge at 10.3 becomes 20.6 pixels, rounds to 21 and maps back to 10.5.
    const auto snap = [scale](qreal edge) { return qreal(std::lround(edge * scale)) / scale; };
    const qreal left = snap(rect.left());
    const qreal top = snap(rect.top());
    const qreal right = snap(rect.right());
    const qreal bottom = snap(rect.bottom());
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QImage tintedSymbol(QStringView name, qreal pointSize, const QColor &color, qreal scale)
{
    Symbol symbol;
    // The negated test also rejects a NaN point size.
    if (!(pointSize > 0) || !symbolPath(name, symbol))
        return QImage();
    return rasterize(QSizeF(pointSize, pointSize), scale, [&](QPainter &painter, const QRectF &rect) {
        painter.save();
        // The unit square is stretched to the point size, and the 0.1 pen width scales with it: a
        // 16-point symbol gets a 1.6-point stroke.
        painter.scale(rect.width(), rect.height());
        if (symbol.stroked) {
            QPen pen(Qt::black, 0.1);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            painter.strokePath(symbol.path, pen);
        } else {
            painter.fillPath(symbol.path, Qt::black);
        }
        // Only the symbol's opaque pixels take the colour; its soft edges keep their alpha.
        painter.restore();
        // The restore before this undoes the unit scaling, so the colour fill below covers the
        // whole rectangle in points.
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(rect, color);
    });
}

void drawCardFrame(QPainter &painter, const QRectF &rect, ColorScheme appearance, const QColor &fill)
{
    painter.save();
    // Insetting by half a point keeps the 1-wide stroke, which is centred on the path, inside
    // `rect`. Example: a rect of 0 to 100 gives a path at 0.5 to 99.5, so the stroke covers 0 to
    // 100.
    const QRectF frame = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, kCornerRadius, kCornerRadius);
    // An invalid fill colour falls back to the scheme's secondary fill.
    painter.fillPath(path, fill.isValid() ? fill : SystemColors::color(SemanticColor::secondaryFill, appearance));
    painter.setPen(QPen(SystemColors::color(SemanticColor::separator, appearance), 1));
    painter.drawPath(path);
    painter.restore();
}

} // namespace AttachmentRenderer
