/*
 * Checks the pure formatting rules of BlockFormats and two BlockEditor helpers, mostly as tables
 * of inputs and expected results. The tables cover reading and advancing list numbers, the marker
 * a new item gets, the char and block formats each kind or insert produces, code-snippet parsing,
 * flattening pasted text to one line, clamping a date between bounds, moving a date-time to
 * another day, and the top-note rules. No editor is opened; the time tests set TZ through
 * ScopedTimeZone so that local times are fixed.
 */
#include "BlockEditFixture.h"

#include "blocks/BlockFormats.h"
#include "markdown/AttributeKeys.h"

#include <limits>

#include <gtest/gtest.h>

namespace {

// The block-kind property as an int, or -1 when the look sets none, so "no kind" differs from a
// kind whose raw value is 0.
int kindProperty(const BlockLook &look)
{
    return look.block.hasProperty(NoteKeys::blockKind.property) ? look.block.intProperty(NoteKeys::blockKind.property)
                                                                : -1;
}

int headingProperty(const BlockLook &look)
{
    // intProperty gives 0 when no level is set, so 0 stands for "not a heading".
    return look.block.intProperty(NoteKeys::headingLevel.property);
}

} // namespace

// currentNumber reads an item's "N.\t" prefix: an optional sign, then ASCII digits with every full
// stop removed, then a tab; anything else, or a value past qint64's range, gives no number, so
// "1.2.\t" reads as 12.
TEST(BlockFormatsTest, currentNumberTable)
{
    const struct
    {
        QString text;
        std::optional<qint64> number;
    } cases[] = {
        {QStringLiteral("12.\tbuy"), 12},
        {QStringLiteral("+3.\t"), 3},
        {QStringLiteral("-4.\t"), -4},
        {QStringLiteral("1.2.\t"), 12}, // every full stop goes
        {QStringLiteral("a.\t"), std::nullopt},
        {QStringLiteral("12. no tab"), std::nullopt},
        {QStringLiteral(".\t"), std::nullopt},
        {QStringLiteral("+.\t"), std::nullopt},
        {QStringLiteral("1 2.\t"), std::nullopt},
        {QStringLiteral("\u0663.\t"), std::nullopt}, // digits are ASCII only
        {QStringLiteral("9223372036854775807.\t"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("9223372036854775808.\t"), std::nullopt},
        {QStringLiteral("99999999999999999999.\t"), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BlockFormats::currentNumber(c.text), c.number) << c.text.toStdString();
}

// nextNumber adds one (3 → 4, −1 → 0); no number gives 2, and qint64's maximum, which has no
// successor, is treated as no number and also gives 2.
TEST(BlockFormatsTest, nextNumberNeverOverflows)
{
    EXPECT_EQ(BlockFormats::nextNumber(3), 4);
    EXPECT_EQ(BlockFormats::nextNumber(std::nullopt), 2);
    EXPECT_EQ(BlockFormats::nextNumber(-1), 0);
    // The largest number has no successor: the item is taken as having no number.
    EXPECT_EQ(BlockFormats::nextNumber(std::numeric_limits<qint64>::max()), 2);
    EXPECT_EQ(BlockFormats::nextNumber(std::numeric_limits<qint64>::max() - 1), std::numeric_limits<qint64>::max());
}

// Bullets get "•\t", numbered items the next number, and both checkbox kinds an open box; quote
// and divider continue with no marker.
TEST(BlockFormatsTest, nextItemMarkerTable)
{
    EXPECT_EQ(BlockFormats::nextItemMarker(BlockKind::bullet, std::nullopt), QStringLiteral("\u2022\t"));
    EXPECT_EQ(BlockFormats::nextItemMarker(BlockKind::numbered, 3), QStringLiteral("4.\t"));
    EXPECT_EQ(BlockFormats::nextItemMarker(BlockKind::numbered, std::nullopt), QStringLiteral("2.\t"));
    EXPECT_EQ(BlockFormats::nextItemMarker(BlockKind::checkbox, std::nullopt), QStringLiteral("\u2610\t"));
    EXPECT_EQ(BlockFormats::nextItemMarker(BlockKind::checkboxChecked, std::nullopt), QStringLiteral("\u2610\t"));
    EXPECT_EQ(BlockFormats::nextItemMarker(BlockKind::quote, std::nullopt), QString());
    EXPECT_EQ(BlockFormats::nextItemMarker(BlockKind::divider, std::nullopt), QString());
}

TEST(BlockFormatsTest, lookBuildersFieldByField)
{
    const NoteStyle style(NarveloTheme::tokyo, 96);
    const BlockLook plain = BlockFormats::plain(style);
    EXPECT_EQ(plain.text, style.baseText());
    EXPECT_EQ(plain.block, style.baseBlock());
    EXPECT_EQ(kindProperty(plain), -1);

    for (int level = 1; level <= 3; ++level) {
        const BlockLook heading = BlockFormats::heading(style, level);
        EXPECT_EQ(headingProperty(heading), level);
        EXPECT_EQ(kindProperty(heading), -1);
        EXPECT_EQ(heading.text.fontPointSize(), style.pointSize(NoteStyle::headingSize(level)));
        EXPECT_EQ(heading.text.fontWeight(), NoteStyle::headingWeight(level));
        EXPECT_EQ(heading.block.topMargin(), level == 1 ? 16 : 12);
        EXPECT_EQ(heading.block.bottomMargin(), 6);
    }

    const BlockLook quote = BlockFormats::quote(style);
    EXPECT_EQ(kindProperty(quote), rawValue(BlockKind::quote));
    EXPECT_EQ(quote.text.foreground().color(), style.color(SemanticColor::secondaryLabel));
    EXPECT_EQ(quote.block.leftMargin(), NoteStyle::kQuoteIndent);

    // leftMargin kListIndent with textIndent its negative makes a hanging indent, so the marker
    // sits in the margin.
    const BlockLook done = BlockFormats::list(style, BlockKind::checkboxChecked);
    EXPECT_EQ(kindProperty(done), rawValue(BlockKind::checkbox)); // a new item is an open box
    EXPECT_EQ(done.block.leftMargin(), NoteStyle::kListIndent);
    EXPECT_EQ(done.block.textIndent(), -NoteStyle::kListIndent);
    EXPECT_FALSE(done.text.fontStrikeOut());

    const QTextCharFormat marker = BlockFormats::itemMarker(style);
    // The glyph flag marks the marker's characters apart from the item text.
    EXPECT_TRUE(marker.boolProperty(NoteKeys::glyph.property));
    EXPECT_EQ(marker.foreground().color(), style.color(SemanticColor::secondaryLabel));
}

TEST(BlockFormatsTest, whichLookEachOperationGives)
{
    // typingLook gives list kinds their list look (a checked box becomes an open one), a quote the
    // quote look, and a divider or no kind the plain look.
    const NoteStyle style(NarveloTheme::tokyo, 96);
    // typingLook by kind.
    for (const BlockKind kind : {BlockKind::bullet, BlockKind::numbered, BlockKind::checkbox})
        EXPECT_EQ(BlockFormats::typingLook(style, kind), BlockFormats::list(style, kind));
    EXPECT_EQ(kindProperty(BlockFormats::typingLook(style, BlockKind::checkboxChecked)), rawValue(BlockKind::checkbox));
    EXPECT_EQ(BlockFormats::typingLook(style, BlockKind::quote), BlockFormats::quote(style));
    EXPECT_EQ(BlockFormats::typingLook(style, BlockKind::divider), BlockFormats::plain(style));
    EXPECT_EQ(BlockFormats::typingLook(style, std::nullopt), BlockFormats::plain(style));

    // insertLook and emptyBlockLook by inserted block.
    const struct
    {
        InsertBlock block;
        int kind;
        int heading;
        bool emptyLook;
    } cases[] = {
        {InsertBlock::heading1, -1, 1, true},
        {InsertBlock::heading2, -1, 2, true},
        {InsertBlock::quote, rawValue(BlockKind::quote), 0, true},
        {InsertBlock::bullet, rawValue(BlockKind::bullet), 0, false},
        {InsertBlock::numbered, rawValue(BlockKind::numbered), 0, false},
        {InsertBlock::todo, rawValue(BlockKind::checkbox), 0, false},
        {InsertBlock::text, -1, 0, false},
        {InsertBlock::table, -1, 0, false},
    };
    // For each insert, insertLook with insertKind's kind must set the given kind (-1 for none) and
    // heading level (0 for none); emptyBlockLook exists only for headings and quote, and then
    // equals insertLook.
    for (const auto &c : cases) {
        const BlockLook look = BlockFormats::insertLook(style, c.block, BlockFormats::insertKind(c.block));
        EXPECT_EQ(kindProperty(look), c.kind) << c.block.rawValue().toStdString();
        EXPECT_EQ(headingProperty(look), c.heading) << c.block.rawValue().toStdString();
        const std::optional<BlockLook> empty = BlockFormats::emptyBlockLook(style, c.block);
        EXPECT_EQ(empty.has_value(), c.emptyLook) << c.block.rawValue().toStdString();
        if (empty) {
            EXPECT_EQ(*empty, look);
        }
    }
    // A list insert without a kind is a bullet.
    EXPECT_EQ(kindProperty(BlockFormats::insertLook(style, InsertBlock::bullet, std::nullopt)),
              rawValue(BlockKind::bullet));
}

// The language is the first fence line's rest, trimmed; the text is the lines after it up to a
// closing fence, or to the end when none comes. "```\na\n\n```" keeps one blank body line, so the
// text is "a\n".
TEST(BlockFormatsTest, codeModelFromSnippetTable)
{
    const struct
    {
        QString snippet;
        QString text;
        QString language;
    } cases[] = {
        {QStringLiteral("```\n\n```"), QString(), QString()},
        {QStringLiteral("```python  \nx = 1\n```"), QStringLiteral("x = 1"), QStringLiteral("python")},
        {QStringLiteral("```\t py \na\nb"), QStringLiteral("a\nb"), QStringLiteral("py")}, // no closing fence
        {QStringLiteral("```\na\n\n```"), QStringLiteral("a\n"), QString()},
        {QStringLiteral("```"), QString(), QString()},
        {QString(), QString(), QString()},
    };
    for (const auto &c : cases) {
        const CodeModel model = BlockFormats::codeModelFromSnippet(c.snippet);
        EXPECT_EQ(model.text, c.text) << c.snippet.toStdString();
        EXPECT_EQ(model.language, c.language) << c.snippet.toStdString();
    }
    // The slash menu's own snippet.
    EXPECT_EQ(BlockFormats::codeModelFromSnippet(InsertBlock(InsertBlock::code).snippet()), CodeModel{});
}

// Each line break (\n, \r\n as one, \r, U+2028, U+2029) becomes one space, so two breaks in a row
// leave two spaces; other characters stay.
TEST(BlockFormatsTest, singleLineTextTable)
{
    const struct
    {
        QString pasted;
        QString committed;
    } cases[] = {
        {QStringLiteral("plain"), QStringLiteral("plain")},
        {QStringLiteral("a\nb"), QStringLiteral("a b")},
        {QStringLiteral("a\r\nb"), QStringLiteral("a b")},
        {QStringLiteral("a\rb"), QStringLiteral("a b")},
        {QStringLiteral("a\u2028b\u2029c"), QStringLiteral("a b c")},
        {QStringLiteral("a\n\nb"), QStringLiteral("a  b")},
        {QStringLiteral("\n"), QStringLiteral(" ")},
        {QStringLiteral("x | y"), QStringLiteral("x | y")}, // a "|" stays as typed
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BlockFormats::singleLineText(c.pasted), c.committed) << c.pasted.toStdString();
}

// A date below the lower bound takes the lower bound, otherwise one above the upper takes the
// upper. With crossed bounds, a date before both gets the lower bound and a date after both the
// upper; with no bounds the date is kept.
TEST(BlockFormatsTest, clampDayTable)
{
    const QDate lower(2024, 5, 1);
    const QDate upper(2024, 5, 20);
    const BlockFormats::DayBounds both{lower, upper};
    const BlockFormats::DayBounds upperOnly{std::nullopt, upper};
    const BlockFormats::DayBounds crossed{QDate(2024, 6, 1), upper}; // neighbours out of order
    const struct
    {
        QDate picked;
        std::optional<BlockFormats::DayBounds> bounds;
        QDate expected;
    } cases[] = {
        {QDate(2024, 5, 10), both, QDate(2024, 5, 10)},
        {QDate(2024, 4, 2), both, lower},
        {QDate(2024, 6, 2), both, upper},
        {lower, both, lower},
        {upper, both, upper},
        {QDate(1999, 1, 1), upperOnly, QDate(1999, 1, 1)},
        {QDate(2030, 1, 1), upperOnly, upper},
        {QDate(2024, 5, 10), crossed, QDate(2024, 6, 1)},
        {QDate(2024, 7, 10), crossed, upper}, // both crossed: the upper bound wins
        {QDate(2030, 1, 1), std::nullopt, QDate(2030, 1, 1)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BlockFormats::clampDay(c.picked, c.bounds), c.expected) << c.picked.toString().toStdString();
}

TEST(BlockFormatsTest, movedToDayKeepsTheLocalTimeOfDay)
{
    const ScopedTimeZone tokyo("Asia/Tokyo");
    const QDateTime old(QDate(2024, 5, 3), QTime(21, 15, 7), Qt::LocalTime);
    // Tokyo is nine hours ahead of UTC, so 21:15:07 local is 12:15:07 UTC on the new day.
    const std::optional<QDateTime> moved = BlockFormats::movedToDay(QDate(2024, 5, 10), old);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->toLocalTime(), QDateTime(QDate(2024, 5, 10), QTime(21, 15, 7), Qt::LocalTime));
    EXPECT_EQ(moved->toUTC(), QDateTime(QDate(2024, 5, 10), QTime(12, 15, 7), Qt::UTC));

    // No old date: noon.
    EXPECT_EQ(BlockFormats::movedToDay(QDate(2024, 5, 10), std::nullopt)->toLocalTime().time(), QTime(12, 0, 0));
    // An invalid target day gives no result.
    EXPECT_FALSE(BlockFormats::movedToDay(QDate(), old));
}

TEST(BlockFormatsTest, movedToDayIntoADaylightSavingGapMovesForwardByTheGap)
{
    const ScopedTimeZone berlin("Europe/Berlin");
    // 02:30 does not exist on 2024-03-31 in Berlin: clocks jump from 02:00 to 03:00.
    const QDateTime old(QDate(2024, 3, 20), QTime(2, 30, 0), Qt::LocalTime);
    // The wall time falls in the skipped hour, so it comes out one hour later, 02:30 becoming
    // 03:30, on the same day.
    const std::optional<QDateTime> moved = BlockFormats::movedToDay(QDate(2024, 3, 31), old);
    ASSERT_TRUE(moved);
    ASSERT_TRUE(moved->isValid());
    EXPECT_EQ(moved->toLocalTime().date(), QDate(2024, 3, 31));
    EXPECT_EQ(moved->toLocalTime().time(), QTime(3, 30, 0));
    // Outside the gap the wall-clock time is kept as it is, summer time or not.
    EXPECT_EQ(BlockFormats::movedToDay(QDate(2024, 7, 1), old)->toLocalTime().time(), QTime(2, 30, 0));
}

// startsWithTearLine holds only when the first paragraph is a tear-line. The top note is the
// paragraphs before the first tear-line, not counting a leading one; it is empty when all of them
// are whitespace, so any text, including a card's object character, fills it.
TEST(BlockFormatsTest, topNoteRulesOverParagraphLists)
{
    using Info = BlockEditor::ParagraphInfo;
    const Info tearLine{BlockKind::tearLine, QStringLiteral("\uFFFC")};
    const Info blank{std::nullopt, QStringLiteral(" \t ")};
    const Info empty{std::nullopt, QString()};
    const Info text{std::nullopt, QStringLiteral("hello")};
    const Info card{BlockKind::code, QStringLiteral("\uFFFC")};
    const struct
    {
        QList<Info> paragraphs;
        bool leading;
        bool topEmpty;
    } cases[] = {
        {{}, false, true},
        {{empty}, false, true},
        {{tearLine, empty}, true, true},
        {{tearLine, blank, empty, tearLine, text}, true, true},
        {{tearLine, text}, true, false},
        {{tearLine, card}, true, false}, // a card is content
        {{text, tearLine}, false, false},
        {{blank, tearLine, text}, false, true},
        {{empty, tearLine}, false, true}, // an empty first line is no tear-line
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(BlockEditor::startsWithTearLine(cases[i].paragraphs), cases[i].leading) << i;
        EXPECT_EQ(BlockEditor::topNoteIsEmpty(cases[i].paragraphs), cases[i].topEmpty) << i;
    }
}
