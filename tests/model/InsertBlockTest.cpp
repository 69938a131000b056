/*
 * Pins the block-insertion menu: the order of InsertBlock::allCases() and, for each case, its raw
 * value, id, title, icon name, Markdown snippet and search keywords. It also checks that raw
 * values parse back exactly and that equal cases collapse in a QSet. The first test walks a table
 * row by row against the case list, so the table's order is the menu order being pinned.
 */
#include "model/InsertBlock.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

TEST(InsertBlock, MenuOrderTitlesIconsAndSnippets)
{
    // One expected menu entry. rows[i] is compared with allCases()[i], so moving a row fails the
    // test just as a wrong title would.
    struct Row
    {
        const char *raw;
        const char16_t *title;
        const char *image;
        const char16_t *snippet;
    };
    const Row rows[] = {
        {"tearLine", u"切り取り線", "scissors", u""},
        {"heading1", u"見出し1", "textformat.size.larger", u"# "},
        {"heading2", u"見出し2", "textformat.size", u"## "},
        {"text", u"テキスト", "text.alignleft", u""},
        {"bullet", u"箇条書き", "list.bullet", u"- "},
        {"numbered", u"番号付き", "list.number", u"1. "},
        {"todo", u"ToDo", "checklist", u"- [ ] "},
        {"task", u"タスク", "checkmark.circle", u""},
        {"wish", u"したい・欲しい", "star", u""},
        {"quote", u"引用", "text.quote", u"> "},
        {"toggle", u"トグル", "chevron.right.circle", u""},
        {"divider", u"区切り線", "minus", u"---"},
        {"image", u"画像", "photo", u""},
        {"file", u"ファイル", "doc", u""},
        {"table", u"テーブル", "tablecells", u"| 列1 | 列2 | 列3 |\n| --- | --- | --- |\n|  |  |  |"},
        {"code", u"コード", "chevron.left.forwardslash.chevron.right", u"```\n\n```"},
        {"schedule", u"スケジュール表", "calendar.day.timeline.left", u""},
    };
    const QList<InsertBlock> all = InsertBlock::allCases();
    // The count is asserted first, so the loop below never reads rows past the 17 entries of the
    // table.
    ASSERT_EQ(all.size(), 17);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.raw);
        const InsertBlock block = all.at(i);
        EXPECT_EQ(block.rawValue(), QLatin1String(row.raw));
        EXPECT_EQ(block.id(), block.rawValue());
        EXPECT_EQ(block.title(), QString::fromUtf16(row.title));
        EXPECT_EQ(block.systemImage(), QLatin1String(row.image));
        EXPECT_EQ(block.snippet(), QString::fromUtf16(row.snippet));
        EXPECT_FALSE(block.searchKeywords().isEmpty());
        // Parsing a case's own raw value must give that case back, so every raw value round-trips.
        EXPECT_EQ(InsertBlock::fromRawValue(block.rawValue()), block);
    }
    EXPECT_EQ(all.first(), InsertBlock::tearLine);
    EXPECT_EQ(all.last(), InsertBlock::schedule);
}

TEST(InsertBlock, KeywordsKeepTheirOrderAndAreShared)
{
    EXPECT_EQ(InsertBlock(InsertBlock::todo).searchKeywords(),
              (QStringList{"todo", "task", "check", "checkbox", "チェック", "やること", "タスク"}));
    EXPECT_EQ(InsertBlock(InsertBlock::task).searchKeywords(),
              (QStringList{"task", "due", "deadline", "タスク", "期限", "やること"}));
    EXPECT_EQ(InsertBlock(InsertBlock::code).searchKeywords(),
              (QStringList{"code", "codeblock", "pre", "コード", "```"}));
    EXPECT_EQ(InsertBlock(InsertBlock::tearLine).searchKeywords().last(), QStringLiteral("ノート"));
}

TEST(InsertBlock, RawValuesAreCaseSensitive)
{
    EXPECT_EQ(InsertBlock::fromRawValue(u"tearLine"), InsertBlock::tearLine);
    // A change of case, a leading space, the empty string or an unknown name all give no case, so
    // matching is exact.
    for (const char16_t *raw : {u"TearLine", u"tearline", u" tearLine", u"", u"heading3"})
        EXPECT_FALSE(InsertBlock::fromRawValue(raw)) << QString::fromUtf16(raw).toStdString();
    QSet<InsertBlock> set;
    for (const InsertBlock &block : InsertBlock::allCases())
        set.insert(block);
    // Adding a case a second time must not grow the set. Seventeen distinct cases giving a set of
    // 17 needs hashing and equality to agree for every case.
    set.insert(InsertBlock::code);
    EXPECT_EQ(set.size(), 17);
}

} // namespace
