/*
 * Checks the rectangle that each card kind's bounds returns for a line width and a fallback width.
 * Every rectangle starts at (0,-6). Most kinds share one width rule, while the height comes from
 * the kind's own content: fixed heights, row counts, wrapped code or toggle body text, or the
 * picture's shape. The expected numbers pin the layout constants, so a change to any padding shows
 * up here first. Images are built through the shared private services so that picture files are
 * actually loaded.
 */
#include "CardKindsTestSupport.h"

#include "cards/MediaCards.h"
#include "cards/ScheduleWishCards.h"
#include "cards/TableCodeCards.h"
#include "cards/ToggleTaskCards.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using CardKindsTest::PrivateServices;
using CardKindsTest::writePng;

// A card's rectangle for a line width and no fallback.
QRectF boundsAt(const BlockCard &card, qreal lineWidth, qreal fallback = 0)
{
    // Callers that pass no fallback get 0, which makes the line width alone decide in most rows.
    return card.bounds(lineWidth, fallback);
}

// Each kind here has a height that does not depend on content, checked against every row of
// widths.
TEST(CardKindsGeometry, FixedHeightCardsShareTheWidthRule)
{
    const TearLineAttachment tearLine(TearLineCard{QStringLiteral("<!-- tear-line:2025-03-02T09:30:00Z -->")});
    PrivateServices services;
    const FileAttachment file(FileCard{QStringLiteral("a.pdf"), QUrl(QStringLiteral("https://example.com/a.pdf")), {}},
                              std::nullopt, services.services());
    const TaskAttachment task(TaskModel{QStringLiteral("t"), false, std::nullopt});
    const WishAttachment wish(WishModel{QStringLiteral("w"), false});
    const ToggleAttachment closed(ToggleModel{QStringLiteral("t"), QStringLiteral("body"), false});

    struct Case
    {
        const char *name;
        const BlockCard *card;
        qreal height;
    };
    const Case cases[] = {
        {"tear-line", &tearLine, 26}, {"file", &file, 58}, {"task", &task, 40},
        {"wish", &wish, 40},          {"closed toggle", &closed, 34},
    };
    struct Width
    {
        qreal line;
        qreal fallback;
        qreal width;
    };
    // The rows pin the width rule. Eighteen points come off the line width and any fraction is
    // dropped, so 640.9 gives 622. Remainders of 1.5 and 0 both still give 1. Line widths of 0 or
    // 1 use the fallback less 18 (500 gives 482), or 302 when the fallback is 0 or 1.
    const Width widths[] = {
        {640, 0, 622}, {0, 0, 302}, {1, 1, 302}, {0, 500, 482}, {19.5, 0, 1}, {18, 0, 1}, {640.9, 0, 622},
    };
    for (const Case &c : cases) {
        for (const Width &w : widths) {
            const QRectF rect = boundsAt(*c.card, w.line, w.fallback);
            EXPECT_EQ(rect, QRectF(0, -6, w.width, c.height)) << c.name << " at " << w.line << "/" << w.fallback;
        }
    }
}

// Zero rows and one row both give 39, and each further row adds 38: two rows give 77 and three
// give 115.
TEST(CardKindsGeometry, TableHeightFollowsRowCount)
{
    const struct
    {
        qsizetype rows;
        qreal height;
    } cases[] = {{0, 39}, {1, 39}, {2, 77}, {3, 115}};
    for (const auto &c : cases) {
        TableModel model;
        for (qsizetype i = 0; i < c.rows; ++i)
            model.rows.append(QStringList{QStringLiteral("a"), QStringLiteral("b")});
        const TableAttachment card(model);
        EXPECT_EQ(boundsAt(card, 0), QRectF(0, -6, 302, c.height)) << c.rows << " rows";
    }
}

// The card's height is the wrapped text height plus 24, and an empty model gives 45. The text is
// laid out 46 points narrower than the line, so a line of 640 wraps at 594. Empty text, or a width
// of 1, measures 0.
TEST(CardKindsGeometry, CodeHeightIsWrappedTextPlusPadding)
{
    const CodeAttachment empty(CodeModel{});
    EXPECT_EQ(boundsAt(empty, 0), QRectF(0, -6, 302, 45));
    EXPECT_EQ(CodeRenderer::wrappedTextHeight(QString(), 300), 0);
    EXPECT_EQ(CodeRenderer::wrappedTextHeight(QStringLiteral("x"), 1), 0);

    // One short line is never lower than one 21-point line.
    const CodeAttachment oneLine(CodeModel{QStringLiteral("x"), QString()});
    EXPECT_EQ(boundsAt(oneLine, 640).height(),
              std::max<qreal>(CodeRenderer::wrappedTextHeight(QStringLiteral("x"), 594), 21) + 24);

    // Five lines, and a long line that wraps at any character in a narrow card.
    const QString five = QStringLiteral("a\nb\nc\nd\ne");
    const CodeAttachment fiveLines(CodeModel{five, QStringLiteral("py")});
    const qreal fiveHeight = CodeRenderer::wrappedTextHeight(five, 594);
    // The wrapped height is expected to be a whole number, so the card's height stays on whole
    // points.
    EXPECT_EQ(fiveHeight, std::ceil(fiveHeight));
    EXPECT_GT(fiveHeight, 4 * CodeRenderer::wrappedTextHeight(QStringLiteral("a"), 594));
    EXPECT_EQ(boundsAt(fiveLines, 640).height(), fiveHeight + 24);

    const QString longLine(200, u'x');
    const qreal narrow = CodeRenderer::wrappedTextHeight(longLine, 100);
    const qreal wide = CodeRenderer::wrappedTextHeight(longLine, 5000);
    EXPECT_GT(narrow, 5 * wide);
    const CodeAttachment wrapped(CodeModel{longLine, QString()});
    EXPECT_EQ(boundsAt(wrapped, 146).height(), narrow + 24); // text width 146 − 18 − 28 = 100
}

// The base height is 68, and each row after the first adds 26: one row gives 68 and three give
// 120. The extra editing row adds another 26 only when there is at least one row, so an empty
// schedule stays at 68. rowTop steps by 26 from 34.
TEST(CardKindsGeometry, ScheduleHeightCountsShownRows)
{
    const struct
    {
        qsizetype rows;
        bool extra;
        qreal height;
    } cases[] = {{0, false, 68}, {0, true, 68}, {1, false, 68}, {1, true, 94}, {3, false, 120}, {3, true, 146}};
    for (const auto &c : cases) {
        ScheduleModel model{QStringLiteral("2025-03-01"), {}};
        for (qsizetype i = 0; i < c.rows; ++i)
            model.rows.append({QStringLiteral("09:00"), QStringLiteral("会議")});
        ScheduleAttachment card(model);
        card.setShowsExtraRowWhileEditing(c.extra);
        EXPECT_EQ(boundsAt(card, 0), QRectF(0, -6, 302, c.height)) << c.rows << " rows, extra " << c.extra;
    }
    EXPECT_EQ(ScheduleAttachment::rowTop(0), 34);
    EXPECT_EQ(ScheduleAttachment::rowTop(2), 86);
}

// An open toggle is 54 points plus its body height. An empty body still counts as one 18-point
// line, giving 72. The body wraps 46 points narrower than the line, which is 594 at a line of 640.
TEST(CardKindsGeometry, OpenToggleAddsItsBody)
{
    const ToggleAttachment openEmpty(ToggleModel{QStringLiteral("t"), QString(), true});
    EXPECT_EQ(boundsAt(openEmpty, 0), QRectF(0, -6, 302, 72));
    EXPECT_EQ(ToggleRenderer::bodyHeight(QStringLiteral("x"), 1), 18);

    const QString body = QStringLiteral("- one\n- two\n# heading");
    const ToggleAttachment open(ToggleModel{QStringLiteral("t"), body, true});
    const qreal bodyHeight = ToggleRenderer::bodyHeight(body, 594);
    EXPECT_EQ(bodyHeight, std::ceil(bodyHeight));
    EXPECT_GT(bodyHeight, 18 * 2);
    EXPECT_EQ(boundsAt(open, 640).height(), 54 + bodyHeight);
    // A narrower card wraps the body into more lines.
    const QString longBody(300, u'w');
    EXPECT_GT(ToggleRenderer::bodyHeight(longBody, 100), ToggleRenderer::bodyHeight(longBody, 594));
}

// Builds image cards through the shared services. An empty path is replaced by a file that does
// not exist, so the card shows its placeholder.
class ImageGeometry : public ::testing::Test
{
protected:
    ImageAttachment card(const QString &path, double ratio)
    {
        const QUrl url = path.isEmpty() ? QUrl::fromLocalFile(dir + QStringLiteral("/missing.png"))
                                        : QUrl::fromLocalFile(path);
        return ImageAttachment(ImageCard{QStringLiteral("写真"), url, {}, ratio, ImageAlignment::left}, std::nullopt,
                               services.services());
    }

    PrivateServices services;
    QString dir = TestSupport::freshDir(QStringLiteral("images"));
};

// The ratio is kept between 0.35 and 1 and scales the 622-point width; 0.35 gives 217.7, which
// ends up as 217. The width is at least 120 unless the line is narrower (a line of 100 gives 82).
// A placeholder is 0.56 times its width high but at least 96 high. A picture sets the height from
// its aspect ratio, capped at 380 and at least 80: 1000×500 at width 622 gives 311.
TEST_F(ImageGeometry, WidthAndHeightFollowRatioAndPicture)
{
    const QString wide = writePng(dir, QStringLiteral("wide.png"), 1000, 500);
    const QString tall = writePng(dir, QStringLiteral("tall.png"), 100, 1000);
    const QString flat = writePng(dir, QStringLiteral("flat.png"), 1000, 50);
    const struct
    {
        const char *name;
        QString path;
        double ratio;
        qreal line;
        QSizeF size;
    } cases[] = {
        {"placeholder at 0.35", QString(), 0.35, 640, {217, 217 * 0.56}},
        {"ratio below range kept at 0.35", QString(), 0.1, 640, {217, 217 * 0.56}},
        {"ratio above range kept at 1", QString(), 3.0, 640, {622, 622 * 0.56}},
        {"narrow line beats the 120 minimum", QString(), 0.35, 100, {82, 96}},
        {"120 minimum", QString(), 0.35, 360, {120, 96}},
        {"wide picture", wide, 1.0, 640, {622, 311}},
        {"tall picture capped at 380", tall, 1.0, 640, {622, 380}},
        {"flat picture at least 80", flat, 1.0, 640, {622, 80}},
    };
    for (const auto &c : cases) {
        const ImageAttachment image = card(c.path, c.ratio);
        const QRectF rect = image.bounds(c.line, 0);
        EXPECT_EQ(rect.topLeft(), QPointF(0, -6)) << c.name;
        EXPECT_DOUBLE_EQ(rect.width(), c.size.width()) << c.name;
        EXPECT_DOUBLE_EQ(rect.height(), c.size.height()) << c.name;
        EXPECT_EQ(image.loadedImage().isNull(), c.path.isEmpty()) << c.name;
    }
}

// A 4096×1024 picture is decoded at no more than 2048 wide, and the height follows the decoded
// size: 622×512/2048 = 155.5.
TEST_F(ImageGeometry, PictureIsDownsampledTo2048)
{
    const QString big = writePng(dir, QStringLiteral("big.png"), 4096, 1024);
    const ImageAttachment image = card(big, 1.0);
    EXPECT_EQ(image.loadedImage().size(), QSize(2048, 512));
    EXPECT_DOUBLE_EQ(image.bounds(640, 0).height(), 155.5); // 622 × 512 ÷ 2048
}

} // namespace
