#include "model/JournalLogic.h"

#include <gtest/gtest.h>

namespace {

std::function<QString()> counting(int &calls)
{
    return [&calls] { return QStringLiteral("Gen%1").arg(++calls, 5, 10, QLatin1Char('0')); };
}

TEST(JournalLogic, BackfillSectionIds)
{
    const QString date = "2025-03-01T08:00:00Z";
    const QString open = "<!-- tear-line:";
    const struct
    {
        const char *name;
        QString content;
        QString expected;
        int calls;
    } cases[] = {
        {"empty", "", "", 0},
        {"all ids present", open + date + " id:Ab3dE5gH -->\nbody\n", open + date + " id:Ab3dE5gH -->\nbody\n", 0},
        {"no tear-line", "just text\r\nmore", "just text\r\nmore", 0},
        {"id goes after the date, before tags", open + date + " tags=仕事,旅行 -->\nx",
         open + date + " id:Gen00001 tags=仕事,旅行 -->\nx", 1},
        {"every missing id, terminators kept", "a\r\n" + open + date + " -->\r\nb\n" + open + date + " -->",
         "a\r\n" + open + date + " id:Gen00001 -->\r\nb\n" + open + date + " id:Gen00002 -->", 2},
        {"a lone CR is text, so that line is no tear-line", open + date + " -->\rx\n", open + date + " -->\rx\n", 0},
        {"not canonical: left alone", open + "2025-03-01T17:00:00+09:00 -->\n", open + "2025-03-01T17:00:00+09:00 -->\n", 0},
        {"indented: left alone", " " + open + date + " -->\n", " " + open + date + " -->\n", 0},
        {"final newline kept", open + date + " -->\n\n", open + date + " id:Gen00001 -->\n\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        const auto result = JournalLogic::backfillSectionIds(c.content, counting(calls));
        EXPECT_EQ(result.content, c.expected);
        EXPECT_EQ(result.changed, c.calls > 0);
        EXPECT_EQ(calls, c.calls);
    }
}

} // namespace
