#include "CardTestSupport.h"

#include "cards/CardRenderCache.h"

#include <gtest/gtest.h>

namespace {

const QDate kDay(2025, 3, 1);

CardRenderContext contextOf(NarveloTheme theme, ColorScheme appearance, QDate day = kDay)
{
    return {theme, appearance, day};
}

TEST(CardRenderKey, TextNamesSizeScaleAppearanceAndTheme)
{
    struct Row
    {
        QSizeF size;
        qreal scale;
        CardRenderContext context;
        bool withDay;
        const char *text;
    };
    const Row rows[] = {
        {{600.4, 58}, 2, contextOf(NarveloTheme::tokyo, ColorScheme::light), false, "600x58@2.0#light#tokyo"},
        {{599.6, 58}, 2, contextOf(NarveloTheme::tokyo, ColorScheme::light), false, "600x58@2.0#light#tokyo"},
        {{600.5, 58.5}, 2, contextOf(NarveloTheme::tokyo, ColorScheme::light), false, "601x59@2.0#light#tokyo"},
        {{302, 40}, 1.5, contextOf(NarveloTheme::cairo, ColorScheme::dark), false, "302x40@1.5#dark#cairo"},
        {{302, 40}, 1, contextOf(NarveloTheme::newYork, ColorScheme::dark), false, "302x40@1.0#dark#newYork"},
        {{302, 40}, 1.25, contextOf(NarveloTheme::paris, ColorScheme::light), true,
         "302x40@1.25#light#paris#2025-03-01"},
    };
    for (const Row &row : rows) {
        const CardRenderKey key = CardRenderKey::make(row.size, row.scale, row.context, row.withDay);
        EXPECT_EQ(key.text(), QString::fromUtf8(row.text));
    }
    // 600.4 and 599.6 are one key; the day is part of it only when asked for.
    const CardRenderContext light = contextOf(NarveloTheme::tokyo, ColorScheme::light);
    EXPECT_EQ(CardRenderKey::make({600.4, 58}, 2, light, false), CardRenderKey::make({599.6, 58}, 2, light, false));
    EXPECT_EQ(CardRenderKey::make({600, 58}, 2, light, false),
              CardRenderKey::make({600, 58}, 2, contextOf(NarveloTheme::tokyo, ColorScheme::light, kDay.addDays(1)), false));
}

// Every part of the key renders again; anything else does not.
TEST(CardRenderCache, RendersOnlyWhenTheKeyChanges)
{
    CardRenderCache cache;
    int renders = 0;
    const auto render = [&renders] {
        ++renders;
        QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor::fromRgb(0x10 * renders, 0, 0));
        return image;
    };
    struct Step
    {
        const char *what;
        QSizeF size;
        qreal scale;
        CardRenderContext context;
        bool withDay;
        int rendersAfter;
    };
    const CardRenderContext tokyo = contextOf(NarveloTheme::tokyo, ColorScheme::light);
    const Step steps[] = {
        {"first draw", {300, 40}, 2, tokyo, false, 1},
        {"same again", {300, 40}, 2, tokyo, false, 1},
        {"sub-point size change", {300.3, 39.8}, 2, tokyo, false, 1},
        {"another day, not day-bound", {300, 40}, 2, contextOf(NarveloTheme::tokyo, ColorScheme::light, kDay.addDays(1)), false, 1},
        {"width", {320, 40}, 2, tokyo, false, 2},
        {"height", {320, 60}, 2, tokyo, false, 3},
        {"scale", {320, 60}, 1, tokyo, false, 4},
        {"appearance", {320, 60}, 1, contextOf(NarveloTheme::tokyo, ColorScheme::dark), false, 5},
        {"theme", {320, 60}, 1, contextOf(NarveloTheme::seoul, ColorScheme::dark), false, 6},
        {"theme back", {320, 60}, 1, contextOf(NarveloTheme::tokyo, ColorScheme::dark), false, 7},
        {"same again", {320, 60}, 1, contextOf(NarveloTheme::tokyo, ColorScheme::dark), false, 7},
        {"now day-bound", {320, 60}, 1, contextOf(NarveloTheme::tokyo, ColorScheme::dark), true, 8},
        {"same day", {320, 60}, 1, contextOf(NarveloTheme::tokyo, ColorScheme::dark), true, 8},
        {"next day", {320, 60}, 1, contextOf(NarveloTheme::tokyo, ColorScheme::dark, kDay.addDays(1)), true, 9},
    };
    QImage last;
    for (const Step &step : steps) {
        const int before = renders;
        const QImage image = cache.card(step.size, step.scale, step.context, step.withDay, render);
        EXPECT_EQ(renders, step.rendersAfter) << step.what;
        if (renders == before) {
            EXPECT_EQ(image.cacheKey(), last.cacheKey()) << step.what; // the very same image
        }
        last = image;
    }
    ASSERT_TRUE(cache.key().has_value());
    EXPECT_EQ(cache.key()->text(), "320x60@1.0#dark#tokyo#2025-03-02");

    // Emptying renders again at the same key.
    cache.clear();
    EXPECT_FALSE(cache.key().has_value());
    EXPECT_TRUE(cache.image().isNull());
    cache.card({320, 60}, 1, contextOf(NarveloTheme::tokyo, ColorScheme::dark, kDay.addDays(1)), true, render);
    EXPECT_EQ(renders, 10);

    // A failed rendering is not kept as the answer for its key.
    CardRenderCache failing;
    int attempts = 0;
    const auto fail = [&attempts] { ++attempts; return QImage(); };
    failing.card({10, 10}, 2, tokyo, false, fail);
    failing.card({10, 10}, 2, tokyo, false, fail);
    EXPECT_EQ(attempts, 2);
}

// All card bitmaps together stay within the budget; the least recently drawn go first
// and render again when drawn again.
TEST(CardRenderCache, BitmapsTogetherStayWithinTheBudget)
{
    const qint64 before = CardRenderCache::budgetBytes();
    const qint64 inUse = CardRenderCache::bytesInUse();
    const qint64 image = 100 * 40 * 4; // one 100 x 40 bitmap at scale 1
    CardRenderCache::setBudgetBytes(inUse + 3 * image);
    const CardRenderContext tokyo = contextOf(NarveloTheme::tokyo, ColorScheme::light);
    int renders = 0;
    const auto render = [&renders] {
        ++renders;
        QImage out(100, 40, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::red);
        return out;
    };
    {
        CardRenderCache caches[4];
        for (CardRenderCache &cache : caches)
            cache.card({100, 40}, 1, tokyo, false, render);
        EXPECT_EQ(renders, 4);
        EXPECT_EQ(CardRenderCache::bytesInUse(), inUse + 3 * image);
        EXPECT_TRUE(caches[0].image().isNull()); // the oldest gave its bitmap up
        EXPECT_FALSE(caches[3].image().isNull());

        // Drawing 1 makes it the most recent; the next newcomer pushes out 2.
        caches[1].card({100, 40}, 1, tokyo, false, render);
        EXPECT_EQ(renders, 4);
        caches[0].card({100, 40}, 1, tokyo, false, render);
        EXPECT_EQ(renders, 5);
        EXPECT_TRUE(caches[2].image().isNull());
        EXPECT_FALSE(caches[1].image().isNull());
        EXPECT_EQ(CardRenderCache::bytesInUse(), inUse + 3 * image);

        caches[3].clear();
        EXPECT_EQ(CardRenderCache::bytesInUse(), inUse + 2 * image);
    }
    // Caches that go away give their bytes back.
    EXPECT_EQ(CardRenderCache::bytesInUse(), inUse);
    CardRenderCache::setBudgetBytes(before);
}

// A cache its owner holds only for its bitmap goes with the bitmap, and the next draw
// makes a new one: a long note's cards off screen keep nothing.
TEST(CardRenderCache, ACacheHeldForItsBitmapGoesWhenTheBudgetTakesIt)
{
    const qint64 before = CardRenderCache::budgetBytes();
    const qint64 inUse = CardRenderCache::bytesInUse();
    const qint64 image = 100 * 40 * 4;
    CardRenderCache::setBudgetBytes(inUse + 2 * image);
    const CardRenderContext tokyo = contextOf(NarveloTheme::tokyo, ColorScheme::light);
    const auto render = [] {
        QImage out(100, 40, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::blue);
        return out;
    };
    std::unique_ptr<CardRenderCache> held[3];
    const auto draw = [&](int i) {
        if (!held[i]) {
            held[i] = std::make_unique<CardRenderCache>();
            held[i]->setHolder(&held[i]);
        }
        return held[i]->card({100, 40}, 1, tokyo, false, render);
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(draw(i).isNull());
    EXPECT_EQ(held[0], nullptr);
    ASSERT_NE(held[1], nullptr);
    ASSERT_NE(held[2], nullptr);
    EXPECT_EQ(CardRenderCache::bytesInUse(), inUse + 2 * image);
    // Drawn again: a new cache, and the oldest of the others goes in its turn.
    EXPECT_FALSE(draw(0).isNull());
    EXPECT_EQ(held[1], nullptr);
    EXPECT_NE(held[0], nullptr);
    EXPECT_EQ(CardRenderCache::bytesInUse(), inUse + 2 * image);
    for (auto &cache : held)
        cache.reset();
    EXPECT_EQ(CardRenderCache::bytesInUse(), inUse);
    CardRenderCache::setBudgetBytes(before);
}

TEST(BlockCard, OnlyTasksWithADueDayAreBoundToTheDay)
{
    TaskModel due{QStringLiteral("請求書"), false, QStringLiteral("2025-03-05")};
    TaskModel open{QStringLiteral("Pay rent"), false, std::nullopt};
    EXPECT_TRUE(BlockCard(due).dependsOnDay());
    EXPECT_FALSE(BlockCard(open).dependsOnDay());
    EXPECT_FALSE(BlockCard(WishModel{QStringLiteral("京都"), false}).dependsOnDay());
    EXPECT_FALSE(BlockCard(CodeModel{QStringLiteral("x"), QStringLiteral("cpp")}).dependsOnDay());

    // A due task drawn on the next day renders again (it may have turned overdue); a task
    // without a due day keeps its image.
    CountingCard dueCard(due);
    CountingCard openCard(open);
    for (CountingCard *card : {&dueCard, &openCard}) {
        card->renderedCard({300, 40}, 2, contextOf(NarveloTheme::tokyo, ColorScheme::light));
        card->renderedCard({300, 40}, 2, contextOf(NarveloTheme::tokyo, ColorScheme::light));
        card->renderedCard({300, 40}, 2, contextOf(NarveloTheme::tokyo, ColorScheme::light, kDay.addDays(1)));
    }
    EXPECT_EQ(dueCard.renders, 2);
    EXPECT_EQ(openCard.renders, 1);
    EXPECT_EQ(dueCard.lastContext.localDay, kDay.addDays(1));
}

} // namespace
