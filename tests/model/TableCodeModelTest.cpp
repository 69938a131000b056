/*
 * Checks how TableModel reads pipe tables from lines and writes them back as Markdown, and how
 * CodeModel writes a fenced block. Each parse case compares the rows found, the text written and a
 * reparse of that text, so reading and writing are tested as a pair. A seeded random loop repeats
 * the round trip on generated tables.
 */
#include "model/CodeModel.h"
#include "model/TableModel.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(TableModel, ParseAndWriteTable)
{
    struct Case
    {
        const char *name;
        QStringList lines;
        QList<QStringList> rows;
        QString written;
    };
    // The second line is dropped as a separator only when every cell is dashes with optional
    // colons; otherwise it stays as data. Rows are padded with empty cells to the widest row, and
    // no lines at all yield a two-by-two empty table.
    const Case cases[] = {
        {"short row padded", {"| a | b |", "| --- | --- |", "| 1 |"}, {{"a", "b"}, {"1", ""}},
         "| a | b |\n| --- | --- |\n| 1 |  |"},
        {"no separator keeps line 2 as data", {"| a | b |", "| c | d |"}, {{"a", "b"}, {"c", "d"}},
         "| a | b |\n| --- | --- |\n| c | d |"},
        {"alignment colons dropped", {"|a|b|", "|:--|--:|", "|1|2|"}, {{"a", "b"}, {"1", "2"}},
         "| a | b |\n| --- | --- |\n| 1 | 2 |"},
        {"dash row elsewhere is data", {"| a |", "| x |", "| --- |"}, {{"a"}, {"x"}, {"---"}},
         "| a |\n| --- |\n| x |\n| --- |"},
        {"separator with an empty cell is data", {"| a | b |", "| --- |  |"}, {{"a", "b"}, {"---", ""}},
         "| a | b |\n| --- | --- |\n| --- |  |"},
        {"padded to the widest row", {"| a |", "| - |", "| 1 | 2 | 3 |"}, {{"a", "", ""}, {"1", "2", "3"}},
         "| a |  |  |\n| --- | --- | --- |\n| 1 | 2 | 3 |"},
        {"cells trimmed of spaces and tabs", {"\t|\u3000a\t| b |  "}, {{"a", "b"}}, "| a | b |\n| --- | --- |"},
        {"only a separator line", {"| x |", "| --- |"}, {{"x"}}, "| x |\n| --- |"},
        {"nothing left", {}, {{"", ""}, {"", ""}}, "|  |  |\n| --- | --- |\n|  |  |"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TableModel model = TableModel::parse(c.lines);
        EXPECT_EQ(model.rows, c.rows);
        EXPECT_EQ(model.markdown(), c.written);
        EXPECT_EQ(TableModel::parse(c.written.split(u'\n')), model);
    }
}

TEST(TableModel, WriterUsesRowZerosColumnCount)
{
    // The separator's width comes from row zero alone, and every later row is written at its own
    // width. An empty model writes empty text, and a row with no cells is written as one empty
    // cell.
    EXPECT_EQ(TableModel{}.markdown(), QString());
    EXPECT_EQ((TableModel{{{"a"}, {"1", "2", "3"}, {}}}).markdown(), "| a |\n| --- |\n| 1 | 2 | 3 |\n|  |");
    EXPECT_EQ((TableModel{{{}}}).markdown(), "|  |\n| --- |");
}

TEST(TableModel, LineBreakInACellIsWrittenAsASpace)
{
    // Written raw, the break would split the row, and the rest of the table would read
    // back as plain text lines.
    const TableModel model{{{"見出し", "b"}, {"一行目\n二行目", "x\r\ny"}}};
    const QString written = model.markdown();
    EXPECT_EQ(written, "| 見出し | b |\n| --- | --- |\n| 一行目 二行目 | x y |");
    EXPECT_EQ(TableModel::parse(written.split(u'\n')).rows,
              (QList<QStringList>{{"見出し", "b"}, {"一行目 二行目", "x y"}}));
}

TEST(TableModel, SplitRow)
{
    // One leading bar and one trailing bar are dropped after trimming, then the rest is split on
    // every bar, so "||" and "" each give one empty cell.
    EXPECT_EQ(TableModel::splitRow("| a | b |"), (QStringList{"a", "b"}));
    EXPECT_EQ(TableModel::splitRow("a|b"), (QStringList{"a", "b"}));
    EXPECT_EQ(TableModel::splitRow("||"), QStringList{""});
    EXPECT_EQ(TableModel::splitRow("| a || b |"), (QStringList{"a", "", "b"}));
    EXPECT_EQ(TableModel::splitRow(""), QStringList{""});
    // No escape: a backslash-bar is a cell boundary like any other bar.
    EXPECT_EQ(TableModel::splitRow("| a \\| b |"), (QStringList{"a \\", "b"}));
}

TEST(TableModel, RandomTablesRoundTrip)
{
    // Every generated row has the same column count, so padding on reparse cannot change the
    // model. Cells like "---" and ":" check that data rows below the separator are never taken for
    // separators.
    std::mt19937 rng(11);
    const QStringList cells{"", "a", "セル", "x y", "---", ":", "😀", "1.5"};
    for (int round = 0; round < 500; ++round) {
        const qsizetype columns = qsizetype(rng() % 4 + 1);
        TableModel model;
        for (int r = int(rng() % 4 + 1); r > 0; --r) {
            QStringList row;
            for (qsizetype c = 0; c < columns; ++c)
                row.append(cells.at(qsizetype(rng() % cells.size())));
            model.rows.append(row);
        }
        ASSERT_EQ(TableModel::parse(model.markdown().split(u'\n')), model) << model.markdown().toStdString();
    }
}

TEST(CodeModel, Markdown)
{
    EXPECT_EQ((CodeModel{"int x;\nreturn x;", "cpp"}).markdown(), "```cpp\nint x;\nreturn x;\n```");
    // A default model writes an empty line between an untagged opening fence and the closing
    // fence.
    EXPECT_EQ(CodeModel{}.markdown(), "```\n\n```");
    EXPECT_EQ((CodeModel{"a", "x"}), (CodeModel{"a", "x"}));
    EXPECT_NE((CodeModel{"a", "x"}), (CodeModel{"a", ""}));
}

} // namespace
