/*
 * Tests the AttachmentRenderer helpers that cards use to draw themselves. rasterize makes a
 * premultiplied ARGB bitmap whose pixel size is the point size times the scale, tags it with that
 * device pixel ratio, and calls the drawing callback with a rectangle in points from the origin.
 * pixelAligned snaps a rectangle's edges to device pixels, tintedSymbol paints a named symbol in
 * one colour, and drawCardFrame paints the rounded, filled and outlined card background. Several
 * tests draw through rasterize, so its scaling is what lets them read pixels at twice the point
 * coordinates.
 */
#include "cards/AttachmentRenderer.h"
#include "theme/SystemColors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace AttachmentRenderer;

// Each side is multiplied by the scale and rounded to the nearest pixel, but never below one
// pixel. The callback still gets the rectangle in points, not in pixels.
TEST(AttachmentRenderer, RasterizeSizesTheBitmapInPixels)
{
    struct Row
    {
        QSizeF size;
        qreal scale;
        QSize pixels;
    };
    // Worked case from the last row: a width of 0 at scale 2 is 0 pixels, which is raised to 1.
    // The height of 3 gives 6.
    const Row rows[] = {
        {{10, 10}, 2, {20, 20}},
        {{10.3, 5.2}, 1.5, {15, 8}},  // 15.45 and 7.8 rounded to nearest
        {{600.25, 58}, 2, {1201, 116}}, // 1200.5 rounds away from zero
        {{0.1, 0.1}, 1, {1, 1}},      // at least one pixel each way
        {{0, 3}, 2, {1, 6}},
    };
    for (const Row &row : rows) {
        QRectF seen;
        const QImage image = rasterize(row.size, row.scale, [&](QPainter &, const QRectF &rect) { seen = rect; });
        EXPECT_EQ(image.size(), row.pixels) << row.size.width() << "x" << row.size.height() << "@" << row.scale;
        EXPECT_EQ(image.devicePixelRatio(), row.scale);
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(seen, QRectF(QPointF(0, 0), row.size));
    }
}

// Drawing is scaled by the device pixel ratio. A 5-point square at scale 2 covers pixels 0 to 9,
// so pixel 10 is the first one left untouched.
TEST(AttachmentRenderer, RasterizeDrawsInPointsFromTheTopLeft)
{
    const QImage image = rasterize({20, 10}, 2, [](QPainter &painter, const QRectF &) {
        painter.fillRect(QRectF(0, 0, 5, 5), Qt::red);
    });
    ASSERT_EQ(image.size(), QSize(40, 20));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(9, 9), QColor(Qt::red)); // 5 points are 10 pixels
    EXPECT_EQ(image.pixelColor(10, 10).alpha(), 0);     // the rest stays transparent
    EXPECT_EQ(image.pixelColor(39, 19).alpha(), 0);
}

// Each of these sizes or scales returns a null image before the callback runs, and a call to the
// callback would fail the test. The sizes refused are infinite, NaN and 1e9 points; the scales
// refused are zero and NaN.
TEST(AttachmentRenderer, RasterizeRefusesSizesThatAreNoCard)
{
    const auto nothing = [](QPainter &, const QRectF &) { ADD_FAILURE() << "drew"; };
    const qreal inf = std::numeric_limits<qreal>::infinity();
    const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
    EXPECT_TRUE(rasterize({inf, 10}, 2, nothing).isNull());
    EXPECT_TRUE(rasterize({10, nan}, 2, nothing).isNull());
    EXPECT_TRUE(rasterize({10, 10}, 0, nothing).isNull());
    EXPECT_TRUE(rasterize({10, 10}, nan, nothing).isNull());
    EXPECT_TRUE(rasterize({1e9, 10}, 2, nothing).isNull());
}

// Each edge is multiplied by the scale, rounded with halves away from zero, and divided back. In
// the first row, left 0.3×2=0.6 becomes 1 and then 0.5, and bottom (0.74+5.1)×2=11.68 becomes 12
// and then 6.0. A zero or negative scale leaves the rectangle as it is.
TEST(AttachmentRenderer, PixelAlignedRoundsEveryEdgeToTheNearestPixel)
{
    struct Row
    {
        QRectF rect;
        qreal scale;
        QRectF aligned;
    };
    const Row rows[] = {
        {{0.3, 0.74, 10.2, 5.1}, 2, QRectF(QPointF(0.5, 0.5), QPointF(10.5, 6.0))},
        {{0.3, 0.74, 10.2, 5.1}, 1, QRectF(QPointF(0, 1), QPointF(11, 6))},
        {{0.25, 0.75, 1, 1}, 2, QRectF(QPointF(0.5, 1.0), QPointF(1.5, 2.0))}, // halves away from zero
        {{-0.25, -0.75, 1, 1}, 2, QRectF(QPointF(-0.5, -1.0), QPointF(1.0, 0.5))},
        {{0.3, 0.74, 10.2, 5.1}, 0, QRectF(0.3, 0.74, 10.2, 5.1)}, // no scale: unchanged
        {{0.3, 0.74, 10.2, 5.1}, -1, QRectF(0.3, 0.74, 10.2, 5.1)},
    };
    for (const Row &row : rows)
        EXPECT_EQ(pixelAligned(row.rect, row.scale), row.aligned) << row.scale;
}

// At 17 points and scale 2 each symbol is 34×34 pixels. Every fully opaque pixel must carry
// exactly the given colour, and the counts check that the symbol both draws and leaves empty
// space. An unknown name or a zero size gives a null image.
TEST(AttachmentRenderer, TintedSymbolTakesTheColourOnlyWhereItDraws)
{
    const QColor accent = QColor::fromRgb(0xFD5B08);
    for (const char16_t *name : {u"doc", u"checkmark", u"xmark", u"plus", u"minus"}) {
        const QImage image = tintedSymbol(QStringView(name), 17, accent, 2);
        ASSERT_FALSE(image.isNull()) << QString::fromUtf16(name).toStdString();
        EXPECT_EQ(image.size(), QSize(34, 34));
        int opaque = 0;
        int transparent = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 0) {
                    ++transparent;
                } else if (pixel.alpha() == 255) {
                    ++opaque;
                    EXPECT_EQ(pixel.rgb(), accent.rgb());
                }
            }
        }
        EXPECT_GT(opaque, 20);
        EXPECT_GT(transparent, 200);
    }
    EXPECT_TRUE(tintedSymbol(u"no.such.symbol", 17, accent).isNull());
    EXPECT_TRUE(tintedSymbol(u"doc", 0, accent).isNull());
}

// At scale 2, pixel (100,40) is the centre point (50,20), so it shows the fill. Pixel (0,0) lies
// outside the rounded corner and stays clear, and pixel (100,0) on the top edge shows the
// separator colour. A tint passed as the last argument replaces the fill.
TEST(AttachmentRenderer, CardFrameIsRoundedAndFilledForTheAppearance)
{
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QImage image = rasterize({100, 40}, 2, [&](QPainter &painter, const QRectF &rect) {
            drawCardFrame(painter, rect, scheme);
        });
        EXPECT_EQ(image.pixelColor(100, 40).rgb(), SystemColors::color(SemanticColor::secondaryFill, scheme).rgb());
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0); // the rounded corner leaves the corner free
        EXPECT_EQ(image.pixelColor(100, 0).rgb(), SystemColors::color(SemanticColor::separator, scheme).rgb());
    }
    const QImage tinted = rasterize({100, 40}, 1, [](QPainter &painter, const QRectF &rect) {
        drawCardFrame(painter, rect, ColorScheme::light, QColor(Qt::yellow));
    });
    EXPECT_EQ(tinted.pixelColor(50, 20), QColor(Qt::yellow));
}

} // namespace
