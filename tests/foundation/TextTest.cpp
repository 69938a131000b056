#include "foundation/Text.h"

#include <gtest/gtest.h>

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
