/*
 * Checks what each card kind draws through renderedCard and how it caches the result. Every kind
 * is built by CardFactory from a markdown model, sized with its own bounds, and rendered at a
 * pixel scale with a render context that holds the theme, appearance and day. The helpers turn
 * rectangles in points into pixel rectangles using the image's device pixel ratio, then count
 * painted or differing pixels, so a test can say where on the card something must or must not
 * change. Other tests cover the editing flags that hide text and empty the cache, schedule rows,
 * fitting an image, date labels, the overdue colour, the wish tint, flattening titles to one line
 * and tear-line chips.
 */
#include "CardKindsTestSupport.h"

#include "cards/CardFactory.h"
#include "cards/CardText.h"
#include "cards/MediaCards.h"
#include "cards/ScheduleWishCards.h"
#include "cards/TableCodeCards.h"
#include "cards/ToggleTaskCards.h"
#include "theme/SystemColors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using CardKindsTest::context;
using CardKindsTest::PrivateServices;

// How many pixels of `image` inside `rect` (points) are not fully transparent.
int paintedPixels(const QImage &image, QRectF rect = QRectF())
{
    // Points are turned into pixels by multiplying by the ratio and truncating, and the result is
    // clipped to the image. A null rectangle means the whole image.
    const qreal scale = image.devicePixelRatio();
    const QRect pixels = rect.isNull() ? image.rect()
                                       : QRect(int(rect.left() * scale), int(rect.top() * scale),
                                               int(rect.width() * scale), int(rect.height() * scale))
                                             .intersected(image.rect());
    int painted = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            painted += qAlpha(image.pixel(x, y)) != 0;
    return painted;
}

// Pixels of `a` and `b` inside `rect` that differ.
int differingPixels(const QImage &a, const QImage &b, QRectF rect)
{
    // Only `a`'s ratio and bounds are used, so `b` must have the same size and scale, or reading
    // its pixels goes out of range.
    const qreal scale = a.devicePixelRatio();
    const QRect pixels = QRect(int(rect.left() * scale), int(rect.top() * scale), int(rect.width() * scale),
                               int(rect.height() * scale))
                             .intersected(a.rect());
    int count = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

// True when every pixel of `image` inside `rect` (points) has one colour.
bool uniform(const QImage &image, QRectF rect)
{
    // Every pixel is compared with the top-left pixel of the clipped area. Any single difference
    // is enough to return false.
    const qreal scale = image.devicePixelRatio();
    const QRect pixels = QRect(int(rect.left() * scale), int(rect.top() * scale), int(rect.width() * scale),
                               int(rect.height() * scale))
                             .intersected(image.rect());
    // The first pixel is read before any check, so `rect` has to fall at least partly inside the
    // image.
    const QRgb first = image.pixel(pixels.topLeft());
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

// The card is sized with its own bounds at the given line width and no fallback. This way the
// rendering matches the geometry tests, and every caller of this helper gets the card's real size.
QImage render(BlockCard &card, qreal lineWidth = 640, qreal scale = 2, const CardRenderContext &ctx = context())
{
    return card.renderedCard(card.bounds(lineWidth, 0).size(), scale, ctx);
}

struct Kind
{
    const char *name;
    MdCard model;
};

// Lists one model for each visual variant. The placeholder image adds a letter to the path so that
// no file exists there. The file card points at the real picture, so it can show a file size.
std::vector<Kind> everyKind(const QString &picture)
{
    return {
        {"tear-line", TearLineCard{QStringLiteral("<!-- tear-line:2025-03-02T09:30:00Z tags=仕事,idea -->")}},
        {"image", ImageCard{QStringLiteral("写真"), QUrl::fromLocalFile(picture), {}, 0.5, ImageAlignment::center}},
        {"image placeholder",
         ImageCard{QStringLiteral("写真"), QUrl::fromLocalFile(picture + u'x'), {}, 1.0, ImageAlignment::left}},
        {"file", FileCard{QStringLiteral("契約書.pdf"), QUrl::fromLocalFile(picture), {}}},
        {"table", TableModel{{{QStringLiteral("項目"), QStringLiteral("値")}, {QStringLiteral("体重"), QStringLiteral("62.5")}}}},
        {"code", CodeModel{QStringLiteral("print('hi')\nx = 1"), QStringLiteral("python")}},
        {"open toggle", ToggleModel{QStringLiteral("詳細"), QStringLiteral("- 中身\n```\ncode\n```\n# 見出し"), true}},
        {"closed toggle", ToggleModel{QStringLiteral("詳細"), QStringLiteral("- 中身"), false}},
        {"task", TaskModel{QStringLiteral("請求書"), false, QStringLiteral("2024-05-30")}},
        {"done task", TaskModel{QStringLiteral("予約"), true, std::nullopt}},
        {"wish", WishModel{QStringLiteral("京都"), false}},
        {"achieved wish", WishModel{QStringLiteral("京都"), true}},
        {"schedule", ScheduleModel{QStringLiteral("2025-03-01"), {{QStringLiteral("09:00"), QStringLiteral("朝会")}}}},
        {"empty schedule", ScheduleModel{QStringLiteral("2025-03-01"), {}}},
    };
}

// For each kind, the factory must give back the same model. The bitmap must be the point size
// times 2, rounded per side, and at least 1% of its pixels must be painted.
TEST(CardKindsRender, EveryKindDrawsAtItsPixelSizeAndCachesByKey)
{
    PrivateServices services;
    const QString picture = CardKindsTest::writePng(TestSupport::freshDir(QStringLiteral("render")),
                                                    QStringLiteral("p.png"), 320, 200);
    for (const Kind &kind : everyKind(picture)) {
        const BlockCardPtr card = CardFactory::make(kind.model, std::nullopt, services.services());
        ASSERT_TRUE(card) << kind.name;
        EXPECT_EQ(card->model(), kind.model) << kind.name;
        const QSizeF size = card->bounds(640, 0).size();

        const QImage first = card->renderedCard(size, 2, context());
        ASSERT_FALSE(first.isNull()) << kind.name;
        EXPECT_EQ(first.size(), QSize(int(std::lround(size.width() * 2)), int(std::lround(size.height() * 2))))
            << kind.name;
        // Drawn back at the card's size in points, to within the pixel rounding.
        EXPECT_NEAR(first.deviceIndependentSize().width(), size.width(), 0.25) << kind.name;
        EXPECT_NEAR(first.deviceIndependentSize().height(), size.height(), 0.25) << kind.name;
        EXPECT_GT(paintedPixels(first), first.width() * first.height() / 100) << kind.name;

        // Unchanged key: the same image, not drawn again.
        EXPECT_EQ(card->renderedCard(size, 2, context()).cacheKey(), first.cacheKey()) << kind.name;
        // Another scale, theme or appearance draws again.
        const QImage oneX = card->renderedCard(size, 1, context());
        EXPECT_EQ(oneX.size(), QSize(int(std::lround(size.width())), int(std::lround(size.height())))) << kind.name;
        // After the berlin theme is drawn, going back to the first context gives a new image
        // object, so only the latest rendering is kept. Its pixels must still be the same as
        // before.
        EXPECT_NE(card->renderedCard(size, 2, context(NarveloTheme::berlin)).cacheKey(), first.cacheKey()) << kind.name;
        const QImage again = card->renderedCard(size, 2, context());
        EXPECT_NE(again.cacheKey(), first.cacheKey()) << kind.name;
        EXPECT_EQ(again, first) << kind.name; // the same drawing for the same key
    }
}

// Setting a flag must drop the cached key at once. The change must then show in the text area and
// nowhere in the region listed as unchanged. Clearing the flag must bring back exactly the same
// image.
TEST(CardKindsRender, EditingFlagsHideContentAndEmptyTheCache)
{
    // Each card with its flag: the region that must change when the flag is set.
    TaskAttachment task(TaskModel{QStringLiteral("請求書"), false, std::nullopt});
    WishAttachment wish(WishModel{QStringLiteral("京都"), false});
    ToggleAttachment toggle(ToggleModel{QStringLiteral("詳細"), QStringLiteral("本文"), true});
    CodeAttachment code(CodeModel{QStringLiteral("let x = 1"), QString()});
    const struct
    {
        const char *name;
        BlockCard *card;
        std::function<void(bool)> set;
        // The region where the hidden text was drawn, in points on the 622-point card.
        QRectF changed;   // where the hidden text was
        QRectF unchanged; // what stays: the box, the star, the chevron, the frame's left edge
    } cases[] = {
        {"task title", &task, [&](bool on) { task.setHidesTitleWhileEditing(on); }, {44, 10, 200, 20}, {14, 11, 18, 18}},
        {"wish title", &wish, [&](bool on) { wish.setHidesTitleWhileEditing(on); }, {44, 10, 200, 20}, {0, 0, 40, 40}},
        {"toggle text", &toggle, [&](bool on) { toggle.setHidesTextWhileEditing(on); }, {34, 7, 200, 20}, {0, 0, 30, 30}},
        {"code text", &code, [&](bool on) { code.setHidesTextWhileEditing(on); }, {14, 12, 200, 20}, {0, 0, 12, 40}},
    };
    for (const auto &c : cases) {
        const QImage shown = render(*c.card);
        c.set(true);
        EXPECT_FALSE(c.card->cache().key().has_value()) << c.name;
        const QImage hidden = render(*c.card);
        EXPECT_GT(differingPixels(shown, hidden, c.changed), 20) << c.name;
        EXPECT_EQ(differingPixels(shown, hidden, c.unchanged), 0) << c.name;
        c.set(false);
        EXPECT_EQ(render(*c.card), shown) << c.name;
    }
}

// Each row band starts 2 points below its rowTop and is 24 points high. Hiding row 0 changes only
// that band, and inside it only the uniform card fill is left.
TEST(CardKindsRender, ScheduleHidesItsEditedRowAndEmptyDayText)
{
    ScheduleAttachment schedule(ScheduleModel{QStringLiteral("2025-03-01"),
                                              {{QStringLiteral("09:00"), QStringLiteral("朝会")},
                                               {QStringLiteral("12:00"), QStringLiteral("昼食")}}});
    const QImage full = render(schedule);
    schedule.setHiddenRowWhileEditing(0);
    const QImage hidden = render(schedule);
    const QRectF row0(0, ScheduleAttachment::rowTop(0) + 2, 300, 24);
    const QRectF row1(0, ScheduleAttachment::rowTop(1) + 2, 300, 24);
    EXPECT_GT(differingPixels(full, hidden, row0), 20);
    EXPECT_EQ(differingPixels(full, hidden, row1), 0);
    // The hidden row's band is empty: only the card's fill is left there.
    EXPECT_TRUE(uniform(hidden, QRectF(4, ScheduleAttachment::rowTop(0) + 2, 280, 22)));

    ScheduleAttachment empty(ScheduleModel{QStringLiteral("2025-03-01"), {}});
    const QImage none = render(empty);
    // On an empty schedule the extra editing row keeps the card at 68 points. It still draws
    // something in the first row's area, at (14,38).
    empty.setShowsExtraRowWhileEditing(true);
    const QImage typing = render(empty);
    EXPECT_EQ(none.size(), typing.size()); // 68 points either way
    EXPECT_GT(differingPixels(none, typing, QRectF(14, 38, 100, 22)), 20);
}

// The square picture is fitted into a frame of at most 622×380 and centred, so it spans x from 121
// to 501 and y from 0 to 380 in points. Points (311,190) and (126,190) fall on the picture, and
// point (50,190) falls on the fill beside it. Pixels are read at twice the point values because of
// scale 2.
TEST(CardKindsRender, ImageCardShowsThePictureFittedOrItsLabel)
{
    PrivateServices services;
    const QString dir = TestSupport::freshDir(QStringLiteral("picture"));
    const QString square = CardKindsTest::writePng(dir, QStringLiteral("square.png"), 100, 100, Qt::red);
    ImageAttachment picture(ImageCard{QStringLiteral("p"), QUrl::fromLocalFile(square), {}, 1.0, ImageAlignment::left},
                            std::nullopt, services.services());
    // 622 wide, 380 high at most: the square picture is fitted (380 × 380) and centred.
    const QImage drawn = render(picture);
    ASSERT_EQ(drawn.deviceIndependentSize(), QSizeF(622, 380));
    EXPECT_EQ(drawn.pixelColor(2 * 311, 2 * 190), QColor(Qt::red));
    EXPECT_EQ(drawn.pixelColor(2 * 311 - 2 * 185, 2 * 190), QColor(Qt::red));
    const QColor fill = SystemColors::color(SemanticColor::secondaryFill, ColorScheme::light);
    EXPECT_EQ(drawn.pixelColor(2 * 50, 2 * 190).rgb(), fill.rgb()); // beside the picture
    EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0);                        // the rounded corner

    ImageAttachment missing(ImageCard{QString(), QUrl::fromLocalFile(dir + QStringLiteral("/none.png")), {}, 1.0,
                                      ImageAlignment::left},
                            std::nullopt, services.services());
    // The placeholder is 622×0.56 ≈ 348 points high, so its label row lies near y=174. There the
    // test counts pixels that differ from the fill sampled at (50,100).
    const QImage placeholder = render(missing);
    EXPECT_EQ(placeholder.pixelColor(2 * 50, 2 * 100).rgb(), fill.rgb());
    // The label (here the fallback text) is drawn across the centre.
    int ink = 0;
    for (int x = 2 * 200; x < 2 * 420; ++x)
        ink += placeholder.pixel(x, 2 * 174) != placeholder.pixel(2 * 50, 2 * 100);
    EXPECT_GT(ink, 10);
}

// A yyyy-MM-dd day becomes month/day with the weekday in Japanese, and anything else comes back
// unchanged. A due label exists only for a real date: 2024-02-30 and a missing day both give none.
TEST(CardKindsRender, DayLabelsAndDueLabels)
{
    EXPECT_EQ(ScheduleRenderer::dayLabel(QStringLiteral("2025-03-01")), QStringLiteral("3/1 (土)"));
    EXPECT_EQ(ScheduleRenderer::dayLabel(QStringLiteral("2025-3-1")), QStringLiteral("2025-3-1"));
    EXPECT_EQ(ScheduleRenderer::dayLabel(QStringLiteral("someday")), QStringLiteral("someday"));

    EXPECT_EQ(TaskRenderer::dueLabel(TaskModel{QString(), false, QStringLiteral("2024-05-31")}), QStringLiteral("5/31"));
    EXPECT_FALSE(TaskRenderer::dueLabel(TaskModel{QString(), false, QStringLiteral("2024-02-30")}));
    EXPECT_FALSE(TaskRenderer::dueLabel(TaskModel{QString(), false, std::nullopt}));
}

TEST(CardKindsRender, OverdueColourFollowsTheDayInTheKey)
{
    TaskAttachment task(TaskModel{QStringLiteral("請求書"), false, QStringLiteral("2024-05-31")});
    // The zone ends 18 points before the line's right edge and reaches left by kDueZoneWidth.
    const QRectF dueZone(640 - 18 - TaskAttachment::kDueZoneWidth, 0, TaskAttachment::kDueZoneWidth, 40);
    // The context's day is part of a dated task's cache key. Moving from the due day to the day
    // after gives a new key, and only the due zone changes colour.
    const QImage dueToday = render(task, 640, 2, context(NarveloTheme::tokyo, QDate(2024, 5, 31)));
    const QImage overdue = render(task, 640, 2, context(NarveloTheme::tokyo, QDate(2024, 6, 1)));
    EXPECT_NE(overdue.cacheKey(), dueToday.cacheKey());
    EXPECT_GT(differingPixels(dueToday, overdue, dueZone), 10);
    EXPECT_EQ(differingPixels(dueToday, overdue, QRectF(0, 0, 300, 40)), 0);

    // A task without a due day keeps its rendering across days.
    TaskAttachment plain(TaskModel{QStringLiteral("a"), false, std::nullopt});
    const QImage day1 = render(plain, 640, 2, context(NarveloTheme::tokyo, QDate(2024, 5, 31)));
    EXPECT_EQ(render(plain, 640, 2, context(NarveloTheme::tokyo, QDate(2024, 6, 1))).cacheKey(), day1.cacheKey());
}

TEST(CardKindsRender, AchievedWishTakesTheThemeAccent)
{
    WishAttachment achieved(WishModel{QStringLiteral("京都"), true});
    WishAttachment open(WishModel{QStringLiteral("京都"), false});
    // Pixel (600,8) is point (300,4), inside the frame and clear of any text.
    const QPoint fill(2 * 300, 2 * 4); // inside the frame, away from text
    const QColor tokyo = render(achieved).pixelColor(fill);
    const QColor plain = render(open).pixelColor(fill);
    const QColor other = render(achieved, 640, 2, context(NarveloTheme::paris)).pixelColor(fill);
    EXPECT_NE(tokyo, plain);
    // The paris comparison only runs when the two themes' accents differ, since equal accents
    // would give the same tint.
    if (NarveloTheme(NarveloTheme::paris).accent() != NarveloTheme(NarveloTheme::tokyo).accent()) {
        EXPECT_NE(tokyo, other);
    }
    // The tint is the accent at a tenth of its strength.
    const QColor accent = NarveloTheme(NarveloTheme::tokyo).accent();
    // The sampled pixel is translucent, with an alpha of about 0.1, and its red and blue channels
    // are close to the accent's.
    EXPECT_NEAR(tokyo.alphaF(), 0.1, 0.01);
    EXPECT_NEAR(tokyo.redF(), accent.redF(), 0.08);
    EXPECT_NEAR(tokyo.blueF(), accent.blueF(), 0.08);
}

// Each line feed in a task or toggle title becomes a space, so "a\nb\n" keeps a trailing space and
// its markdown line has two spaces before the task comment. A toggle body keeps its line feeds,
// and a carriage return is left as it is.
TEST(CardKindsRender, TitlesWithLineBreaksBecomeOneLine)
{
    const TaskAttachment task(TaskModel{QStringLiteral("a\nb\n"), false, std::nullopt});
    EXPECT_EQ(task.task().title, QStringLiteral("a b "));
    EXPECT_EQ(task.markdownLines(), QStringList{QStringLiteral("- [ ] a b  <!-- task -->")});
    const ToggleAttachment toggle(ToggleModel{QStringLiteral("x\ny"), QStringLiteral("b1\nb2"), false});
    EXPECT_EQ(toggle.toggle().title, QStringLiteral("x y"));
    EXPECT_EQ(toggle.toggle().body, QStringLiteral("b1\nb2")); // the body keeps its lines
    // A carriage return does not end a line when the note is read, so it stays.
    const TaskAttachment cr(TaskModel{QStringLiteral("a\rb"), false, std::nullopt});
    EXPECT_EQ(cr.task().title, QStringLiteral("a\rb"));
    EXPECT_EQ(singleLineTitle(QStringLiteral("\n")), QStringLiteral(" "));
}

TEST(CardKindsRender, TearLineChipsAndSummary)
{
    // Without tags, "+ タグ" is drawn left under the rule; with the date, its label sits
    // right under the rule.
    TearLineAttachment none(TearLineCard{QStringLiteral("<!-- tear-line:2025-03-02T09:30:00Z -->")});
    // A line of 418 makes a 400-point card. The tag prompt must paint near the left edge and the
    // date label near the right edge, both in the band from 10 to 26 points.
    const QImage bare = render(none, 418); // a 400-point card
    EXPECT_GT(paintedPixels(bare, QRectF(0, 10, 60, 16)), 10);
    EXPECT_GT(paintedPixels(bare, QRectF(340, 10, 60, 16)), 10);

    QStringList many;
    for (int i = 0; i < 30; ++i)
        many.append(QStringLiteral("tag%1").arg(i));
    TearLineAttachment crowded(
        TearLineCard{QStringLiteral("<!-- tear-line:2025-03-02T09:30:00Z tags=%1 -->").arg(many.join(u','))});
    ASSERT_EQ(crowded.tags().size(), 30);
    const QImage chips = render(crowded, 418);
    // Chips stop before the zone the date reserves: its width + 12, at least 60 points.
    ASSERT_TRUE(crowded.dateLabel().has_value());
    const qreal labelWidth = CardText::width(*crowded.dateLabel(), CardText::font(10));
    // The reserved width is the label's width plus 12, but at least 60. For example, a label 40
    // points wide reserves 60, so the band from 340.5 to 359.5 must stay empty, while the first
    // 200 points show chips.
    const qreal reserved = std::max<qreal>(labelWidth + 12, 60);
    EXPECT_EQ(paintedPixels(chips, QRectF(400 - reserved + 0.5, 10, reserved - labelWidth - 1, 16)), 0);
    EXPECT_GT(paintedPixels(chips, QRectF(0, 10, 200, 16)), 100);
}

} // namespace
