/*
 * Checks the schedule block and wish line models with table-driven cases and seeded random round
 * trips. A schedule block is an opening comment line carrying a day, rows of "HH:MM|text" and a
 * closing comment line. parse turns those lines into a ScheduleModel or nothing, and markdownLines
 * writes them back, so each accepted case is also checked to come back unchanged. The inline-input
 * helpers are tested separately, including the folding of full-width digits and colons. WishModel
 * cases follow the same parse-then-write pattern for single checklist lines.
 */
#include "model/ScheduleModel.h"
#include "model/WishModel.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Row = ScheduleModel::Row;

const QString kClose = QStringLiteral("<!-- /schedule -->");

// Builds an opening line around any day text without checking it, so the cases can feed in
// malformed days.
QString open(const QString &day)
{
    return QStringLiteral("<!-- schedule:") + day + QStringLiteral(" -->");
}

TEST(ScheduleModel, OpeningDayAcceptsOnlyExistingZeroPaddedDays)
{
    struct Case
    {
        QString line;
        std::optional<QString> day;
    };
    // A day is accepted only as four ASCII year digits, two month digits and two day digits that
    // name a real date. 2024-02-29 passes as a leap day, but 2025-02-29 and 2025-02-30 fail, as do
    // full-width digits, a leading space, year 0000 and a trailing "\r".
    const Case cases[] = {
        {open("2025-03-01"), QStringLiteral("2025-03-01")},
        {open("2024-02-29"), QStringLiteral("2024-02-29")},
        {open("2025-3-1"), std::nullopt},
        {open("2025-02-30"), std::nullopt},
        {open("2025/03/01"), std::nullopt},
        {open("2025-02-29"), std::nullopt},
        {open("２０２５-03-01"), std::nullopt},
        {open(" 2025-03-01"), std::nullopt},
        {open("0000-01-01"), std::nullopt},
        {open("2025-03-01") + "\r", std::nullopt},
        {QStringLiteral("<!-- schedule: -->"), std::nullopt},
        {QStringLiteral("<!-- schedule:-->"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(ScheduleModel::openingDay(c.line), c.day);
    }
}

TEST(ScheduleModel, ParseTable)
{
    struct Case
    {
        const char *name;
        QStringList lines;
        std::optional<ScheduleModel> expected;
    };
    const QString day = QStringLiteral("2025-03-01");
    // One bad row spoils the whole block instead of being skipped. Row text keeps its spaces and
    // everything after the first bar, which lets each accepted case be written back unchanged.
    const Case cases[] = {
        {"no rows", {open(day), kClose}, ScheduleModel{day, {}}},
        {"rows keep order and untrimmed text", {open(day), "10:00| 会議 ", "09:00|", kClose},
         ScheduleModel{day, {{"10:00", " 会議 "}, {"09:00", ""}}}},
        {"text may hold bars", {open(day), "09:00|a|b", kClose}, ScheduleModel{day, {{"09:00", "a|b"}}}},
        {"one-digit hour spoils the block", {open(day), "9:00|x", kClose}, std::nullopt},
        {"row without a bar spoils the block", {open(day), "09:00 x", kClose}, std::nullopt},
        {"impossible hour spoils the block", {open(day), "25:00|x", kClose}, std::nullopt},
        {"one line", {open(day)}, std::nullopt},
        {"no closing line", {open(day), "09:00|x"}, std::nullopt},
        {"closing line with a carriage return", {open(day), kClose + "\r"}, std::nullopt},
        {"bad day", {open("2025-02-30"), kClose}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScheduleModel::parse(c.lines), c.expected);
        if (c.expected) {
            EXPECT_EQ(c.expected->markdownLines(), c.lines);
        }
    }
}

TEST(ScheduleModel, RandomModelsRoundTrip)
{
    // The fixed seed makes the 500 rounds repeatable. Days stop at 28 so every generated date
    // exists, and the texts include bars, spaces and emoji that must survive the round trip.
    std::mt19937 rng(7);
    const QStringList texts{"", "会議", " a|b ", "|", "x y", "☕️"};
    for (int round = 0; round < 500; ++round) {
        ScheduleModel model{QStringLiteral("2025-%1-%2").arg(rng() % 12 + 1, 2, 10, QChar('0')).arg(rng() % 28 + 1, 2, 10, QChar('0')), {}};
        for (int r = int(rng() % 5); r > 0; --r)
            model.rows.append({QString::asprintf("%02d:%02d", int(rng() % 24), int(rng() % 60)),
                               texts.at(qsizetype(rng() % texts.size()))});
        ASSERT_EQ(ScheduleModel::parse(model.markdownLines()), model);
    }
}

TEST(ScheduleModel, NormalizedSortsStably)
{
    // Sorting by time must keep the two 10:00 rows in their original order, A before C.
    const ScheduleModel model{"2025-03-01", {{"10:00", "A"}, {"09:00", "B"}, {"10:00", "C"}}};
    EXPECT_EQ(model.normalized().rows, (QList<Row>{{"09:00", "B"}, {"10:00", "A"}, {"10:00", "C"}}));
    EXPECT_EQ(model.normalized().day, model.day);
}

TEST(ScheduleModel, IsValidTime)
{
    for (const char16_t *ok : {u"00:00", u"09:30", u"23:59"})
        EXPECT_TRUE(ScheduleModel::isValidTime(ok)) << QString::fromUtf16(ok).toStdString();
    // The hour must be 00–23 and the minute 00–59, each in exactly two ASCII digits around a
    // colon; full-width digits are not folded here.
    for (const char16_t *bad : {u"24:00", u"09:60", u"9:30", u"09:300", u"09-30", u"０９:３０", u"", u"ab:cd"})
        EXPECT_FALSE(ScheduleModel::isValidTime(bad)) << QString::fromUtf16(bad).toStdString();
}

TEST(ScheduleModel, DefaultNewRowTimeFollowsTheLastRow)
{
    // The default is one hour after the last row, not after the latest time: 23:30 wraps to 00:30,
    // and rows 18:00 then 07:00 give 08:00. With no rows, or with a last time that is not valid
    // such as "7:00", the default is 09:00.
    EXPECT_EQ(ScheduleModel::defaultNewRowTime({}), "09:00");
    EXPECT_EQ(ScheduleModel::defaultNewRowTime({{"23:30", ""}}), "00:30");
    EXPECT_EQ(ScheduleModel::defaultNewRowTime({{"18:00", ""}, {"07:00", ""}}), "08:00");
    EXPECT_EQ(ScheduleModel::defaultNewRowTime({{"07:00", ""}, {"7:00", ""}}), "09:00");
}

TEST(ScheduleModel, RowFromInlineInput)
{
    struct Case
    {
        QString input;
        std::optional<Row> row;
    };
    // Input made only of whitespace gives no row. A leading time in an accepted form, ended by a
    // separator or by the end of input, becomes the zero-padded row time. Otherwise the whole
    // input becomes the text, under the fallback "13:00".
    const Case cases[] = {
        {"   ", std::nullopt},
        {"\t\u3000", std::nullopt},
        {"９：０５\u3000会議", Row{"09:05", "会議"}},
        {"会議", Row{"13:00", "会議"}},
        {"9:05会議", Row{"13:00", "9:05会議"}},
        {"9:30", Row{"09:30", ""}},
        {"09:30 ", Row{"09:30", ""}},
        {"9：30|a| b", Row{"09:30", "a| b"}},
        {"0930 x", Row{"13:00", "0930 x"}},
        {"9:3 x", Row{"13:00", "9:3 x"}},
        {"24:00 x", Row{"13:00", "24:00 x"}},
        {"9:60", Row{"13:00", "9:60"}},
        {"123:45", Row{"13:00", "123:45"}},
        {"9:30x", Row{"13:00", "9:30x"}},
        {" 9:30 x", Row{"13:00", " 9:30 x"}},
        {"9:30 \u0301", Row{"13:00", "9:30 \u0301"}},
        // A line break would put the rest of the row on a line of its own and make the
        // whole block unreadable: it becomes a space.
        {"10:00 朝会\n議事録", Row{"10:00", "朝会 議事録"}},
        {"\n", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(ScheduleModel::rowFromInlineInput(c.input, "13:00"), c.row);
    }
    // A separator made of a space and a combining mark is one character, not a space.
    EXPECT_FALSE(ScheduleModel::splitTimePrefix(u"9:30 \u0301x"));
}

// Every written form of a time the inline editor accepts, with every separator.
TEST(ScheduleModel, SplitTimePrefixAcceptsEachTimeFormWithEachSeparator)
{
    // Exactly one separator is removed after the time, so "  a " keeps a leading space and "||"
    // keeps one bar.
    const std::pair<const char16_t *, const char *> times[] = {
        {u"9:30", "09:30"}, {u"09:30", "09:30"}, {u"\uFF10\uFF19\uFF1A\uFF13\uFF10", "09:30"},
        {u"9\uFF1A30", "09:30"}, {u"0:00", "00:00"}, {u"23:59", "23:59"},
    };
    const std::pair<const char16_t *, const char16_t *> tails[] = {
        {u"", u""}, {u" 会議", u"会議"}, {u"\u3000会議", u"会議"}, {u"|会議", u"会議"}, {u"  a ", u" a "},
        {u"||", u"|"},
    };
    for (const auto &[time, ascii] : times) {
        for (const auto &[tail, text] : tails) {
            const QString input = QString::fromUtf16(time) + QString::fromUtf16(tail);
            SCOPED_TRACE(input.toStdString());
            EXPECT_EQ(ScheduleModel::splitTimePrefix(input), (Row{QString::fromLatin1(ascii), QString::fromUtf16(text)}));
        }
    }
    for (const char16_t *bad : {u"930", u"9:3", u"24:00", u"9:60", u"123:45", u"9:30x", u" 9:30", u":30", u"9:",
                                u"9\u00a030", u"9:30\t会議"})
        EXPECT_FALSE(ScheduleModel::splitTimePrefix(bad)) << QString::fromUtf16(bad).toStdString();
}

TEST(ScheduleModel, AsciiDigit)
{
    // Only a single ASCII or full-width digit maps to an ASCII digit; anything else gives nothing,
    // including a digit followed by a combining mark.
    EXPECT_EQ(ScheduleModel::asciiDigit(u"7"), QChar(u'7'));
    EXPECT_EQ(ScheduleModel::asciiDigit(u"\uFF10"), QChar(u'0'));
    EXPECT_EQ(ScheduleModel::asciiDigit(u"\uFF19"), QChar(u'9'));
    for (const char16_t *bad : {u"a", u"\u0669", u"7\u0301", u"", u"\uFF1A"})
        EXPECT_FALSE(ScheduleModel::asciiDigit(bad));
}

TEST(WishModel, ParseTable)
{
    struct Case
    {
        QString line;
        std::optional<WishModel> wish;
    };
    // The title lies between the space after the box and the space before the marker. A single
    // space therefore leaves no room and fails, while two spaces give an empty title. A capital X,
    // another bullet, a missing space or trailing text also fail.
    const Case cases[] = {
        {"- [ ] 旅行 <!-- wish -->", WishModel{"旅行", false}},
        {"- [x] 旅行 <!-- wish -->", WishModel{"旅行", true}},
        {"- [X] 旅行 <!-- wish -->", std::nullopt},
        {"- [ ] <!-- wish -->", std::nullopt},
        {"- [ ]  <!-- wish -->", WishModel{"", false}},
        {"- [ ]  a  <!-- wish -->", WishModel{" a ", false}},
        {"- [ ] a <!-- wish --> ", std::nullopt},
        {"- [ ] a<!-- wish -->", std::nullopt},
        {"* [ ] a <!-- wish -->", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(WishModel::parse(c.line), c.wish);
        if (c.wish) {
            EXPECT_EQ(c.wish->markdown(), c.line);
        }
    }
}

} // namespace
