/*
 * Checks how SearchSnippet::contextWindow cuts one line of text around a match into a short
 * context for a result row, and where the match offsets land inside that context. A table test
 * traces chosen positions, line breaks, replaced characters and out-of-range bounds. A sweep test
 * then checks that the offsets stay ordered and inside a context that has no line break.
 */
#include "editor/SearchSnippet.h"

#include <gtest/gtest.h>

namespace {

// Builds "0123456789" repeated and cut to `count` characters, so each character shows its own
// position modulo 10 and an expected cut is easy to read.
QString digits(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text.append(QChar(u'0' + i % 10));
    return text;
}

TEST(SearchSnippetTest, ContextWindowTable)
{
    const QString line = digits(100);
    const QString ell = QStringLiteral("…");
    struct Row
    {
        const char *name;
        QString text;
        qsizetype start;
        qsizetype end;
        SearchSnippet::Window expected;
    };
    // The rows expect up to 16 characters before the match and 60 after its end, with an ellipsis
    // on each side that is cut. A leading ellipsis shifts the offsets by one. For example, a match
    // at 40..42 keeps 24..99 behind the mark, so the offsets become 17..19, and the end 102 runs
    // past 100, so there is no trailing mark. Out-of-range bounds are clamped to the text.
    const Row rows[] = {
        {"3 in: no leading mark", line, 3, 5, {line.left(65) + ell, 3, 5}},
        {"16 in: still no leading mark", line, 16, 18, {line.left(78) + ell, 16, 18}},
        {"17 in: cut on the left", line, 17, 19, {ell + line.mid(1, 78) + ell, 17, 19}},
        {"40 in: mark and 16 before", line, 40, 42, {ell + line.mid(24), 17, 19}},
        {"near the line end: no trailing mark", line, 95, 98, {ell + line.mid(79), 17, 20}},
        {"line of its own", QStringLiteral("first line\nsecond foo line\nthird"), 18, 21,
         {QStringLiteral("second foo line"), 7, 10}},
        {"long line before does not leak in", QString(50, u'x') + u'\n' + QStringLiteral("foo"), 51, 54,
         {QStringLiteral("foo"), 0, 3}},
        {"match over a line break is clipped", QStringLiteral("abc de\nfg hij"), 4, 9, {QStringLiteral("abc de"), 4, 6}},
        {"tabs and cards become spaces", QStringLiteral("a\tb\uFFFCc"), 2, 3, {QStringLiteral("a b c"), 2, 3}},
        {"no-break space and line separator kept", QStringLiteral("a\u00A0b\u2028foo"), 4, 7,
         {QStringLiteral("a\u00A0b\u2028foo"), 4, 7}},
        {"start before the text", QStringLiteral("abc"), -5, 1, {QStringLiteral("abc"), 0, 1}},
        {"end before start", QStringLiteral("abc"), 2, 1, {QStringLiteral("abc"), 2, 2}},
        {"start after the text", QStringLiteral("abc"), 9, 12, {QStringLiteral("abc"), 3, 3}},
        {"empty text", QString(), 0, 3, {QString(), 0, 0}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const SearchSnippet::Window window = SearchSnippet::contextWindow(row.text, row.start, row.end);
        // The context is compared as UTF-16 so that gtest can print a failing string.
        EXPECT_EQ(window.context.toStdU16String(), row.expected.context.toStdU16String());
        EXPECT_EQ(window.matchStart, row.expected.matchStart);
        EXPECT_EQ(window.matchEnd, row.expected.matchEnd);
    }
}

TEST(SearchSnippetTest, MatchAlwaysInsideTheContext)
{
    const QString text = QStringLiteral("short\n") + digits(90) + QStringLiteral("\n\nend");
    // Starts run from two before the text to two past its end, and lengths include zero, so
    // clamping at both ends and empty matches are covered.
    for (qsizetype start = -2; start <= text.size() + 2; ++start) {
        for (qsizetype length = 0; length < 8; ++length) {
            const SearchSnippet::Window w = SearchSnippet::contextWindow(text, start, start + length);
            ASSERT_LE(0, w.matchStart);
            ASSERT_LE(w.matchStart, w.matchEnd);
            ASSERT_LE(w.matchEnd, w.context.size());
            ASSERT_FALSE(w.context.contains(u'\n'));
        }
    }
}

} // namespace
