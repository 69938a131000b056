#include "foundation/Text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(Text, GraphemeClusters)
{
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString text = QStringLiteral("a\r\n") + family + QStringLiteral("*\u0301b");
    EXPECT_EQ(Text::graphemeCount(text), 5); // a, CRLF, family, *+accent, b
    EXPECT_EQ(Text::graphemeStarts(text), (QList<qsizetype>{0, 1, 3, 3 + family.size(), 5 + family.size()}));
    EXPECT_EQ(Text::leftGraphemes(text, 3), QStringLiteral("a\r\n") + family);
    EXPECT_EQ(Text::dropGraphemes(text, 3), QStringLiteral("*\u0301b"));
    EXPECT_EQ(Text::dropGraphemes(text, 9), QString());
    EXPECT_EQ(Text::graphemeCount(u""), 0);
}

// The count takes a short cut over lone characters; it must cut exactly where the
// boundary finder does.
TEST(Text, GraphemeCountAgreesWithTheBoundaryFinder)
{
    for (char32_t u = 0; u <= 0xFFFF; ++u) {
        const QChar c{char16_t(u)};
        if (!Text::isLoneCluster(c))
            continue;
        // Any joining property (extend, spacing mark, prepend, jamo, ...) joins a repeat.
        const QString three(3, c);
        ASSERT_EQ(Text::graphemeStarts(three).size(), 3) << "U+" << std::hex << unsigned(u);
    }
    const QStringList texts = {
        QStringLiteral("plain ascii\nline two\r\nthree\r"),
        QStringLiteral("e\u0301t\u00e9 か\u3099き\uff76\uff9e"),
        QStringLiteral("a\u200d\u00a9 \U0001F468\u200D\u00A9x"),
        QStringLiteral("x\U0001F1EF\U0001F1F5\U0001F1FA\U0001F1F8\U0001F1EFy"),
        QStringLiteral("\u1100\u1161\u11a8 \uac00\u11a8a"),
        QStringLiteral("\u0600a \u0915\u094d\u0937 x\u093e"),
        QStringLiteral("日記\r\n\r\n\n今日は👍🏽晴れ\t\u3000。"),
        QStringLiteral("\r"),
        QStringLiteral("\u0301"),
    };
    for (const QString &text : texts)
        EXPECT_EQ(Text::graphemeCount(text), Text::graphemeStarts(text).size()) << text.toStdString();
}

TEST(Text, TrimSets)
{
    const QString padded = QStringLiteral("\u3000\u00a0 \t x y \t\u3000");
    EXPECT_EQ(Text::trimSpacesTabs(padded), QStringLiteral("x y"));
    // Spaces-and-tabs trimming keeps line ends; the other set removes them too.
    EXPECT_EQ(Text::trimSpacesTabs(u" \nx\r "), QStringLiteral("\nx\r"));
    EXPECT_EQ(Text::trimWhitespaceNewlines(u" \n\u2028x\r\n\u3000"), QStringLiteral("x"));
    EXPECT_EQ(Text::trimWhitespaceNewlines(u"\u200bx"), QStringLiteral("\u200bx")); // ZWSP is not space
}

} // namespace

// The common ends are found a 4096-character chunk at a time, then by character: a
// difference on either side of a chunk's edge, and ends that would overlap, must come out
// as a character-by-character comparison gives them.
TEST(Text, CommonEndsAgreeWithACharacterByCharacterComparison)
{
    const auto slowPrefix = [](QStringView a, QStringView b) {
        qsizetype n = 0;
        while (n < a.size() && n < b.size() && a[n] == b[n])
            ++n;
        return n;
    };
    const auto slowSuffix = [](QStringView a, QStringView b, qsizetype limit) {
        qsizetype n = 0;
        while (n < limit && n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n])
            ++n;
        return n;
    };
    QString base;
    for (int i = 0; i < 12000; ++i)
        base += QChar(u'a' + i % 7);
    for (const qsizetype at : {0, 1, 4095, 4096, 4097, 8191, 8192, 11999}) {
        QString changed = base;
        changed[at] = u'#';
        QString grown = base;
        grown.insert(at, u"xyz");
        for (const QString &other : {changed, grown, base.left(at), base}) {
            SCOPED_TRACE(at);
            const qsizetype prefix = Text::commonPrefixLength(base, other);
            EXPECT_EQ(prefix, slowPrefix(base, other));
            const qsizetype limit = std::min(base.size(), other.size()) - prefix;
            EXPECT_EQ(Text::commonSuffixLength(base, other, limit), slowSuffix(base, other, limit));
        }
    }
    // A limit larger than either text is held to the shorter one.
    EXPECT_EQ(Text::commonSuffixLength(u"abc", u"bc", 10), 2);
    EXPECT_EQ(Text::commonPrefixLength(u"", u"abc"), 0);
}

// The in-place token searches find what the library's searches find, first and last.
TEST(Text, AsciiTokenSearchesAgreeWithTheLibrarys)
{
    const QString texts[] = {
        QString(), QStringLiteral(" id"), QStringLiteral(" id:"), QStringLiteral("2025 id:Ab12 id:Cd34"),
        QStringLiteral("x id:id: id:"), QStringLiteral("日本 id:語 tags=a,b"), QStringLiteral(" tags= tags="),
        QStringLiteral("iid:  id :"),
    };
    const QLatin1String needles[] = {QLatin1String(" id:"), QLatin1String(" tags="), QLatin1String("id:id")};
    for (const QString &text : texts) {
        for (const QLatin1String needle : needles) {
            SCOPED_TRACE(text.toStdString() + " / " + std::string(needle.data(), size_t(needle.size())));
            EXPECT_EQ(Text::indexOfAscii(text, needle), QStringView(text).indexOf(needle));
            EXPECT_EQ(Text::lastIndexOfAscii(text, needle), QStringView(text).lastIndexOf(needle));
        }
    }
}

// The in-place answer for spaces agrees with the library's character table at every unit.
TEST(Text, SpaceOrTabAgreesWithTheCharacterTableEverywhere)
{
    for (char32_t u = 0; u <= 0xFFFF; ++u) {
        const QChar c{char16_t(u)};
        const bool expected = c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
        ASSERT_EQ(Text::isSpaceOrTab(c), expected) << std::hex << quint32(u);
    }
}
