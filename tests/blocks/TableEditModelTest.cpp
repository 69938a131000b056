/*
 * Checks TableEditModel's shape edits on a list of string rows. A parameterized suite calls one
 * member operation on a start table and compares the resulting rows, and plain tests cover the
 * removal guards, advancing the cursor and reading or writing cells out of range.
 */
#include "blocks/TableEditModel.h"

#include <gtest/gtest.h>

namespace {

using Rows = QList<QStringList>;

// Each case carries its own test name, a start table, a pointer to a no-argument TableEditModel
// member, and the rows expected after one call.
struct ShapeCase
{
    const char *name;
    Rows start;
    void (TableEditModel::*operation)();
    Rows expected;
};

class TableEditModelShapeTest : public ::testing::TestWithParam<ShapeCase>
{
};

TEST_P(TableEditModelShapeTest, changesOnlyAtTheEnd)
{
    TableEditModel model(GetParam().start);
    (model.*GetParam().operation)();
    EXPECT_EQ(model.rows(), GetParam().expected);
}

// twoByTwo is a header row plus one body row, and threeRows adds a second body row, so removeRow
// on threeRows yields twoByTwo.
const Rows twoByTwo{{"a", "b"}, {"1", "2"}};
const Rows threeRows{{"a", "b"}, {"1", "2"}, {"3", "4"}};

// The last argument turns each case's name into the test name, so names must be unique
// identifiers. An empty table gains a single one-cell row from addRow but stays empty under
// addColumn.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableEditModelShapeTest,
    ::testing::Values(
        ShapeCase{"addRowToEmpty", {}, &TableEditModel::addRow, {{""}}},
        ShapeCase{"addRowTakesTheFirstRowsWidth", twoByTwo, &TableEditModel::addRow, {{"a", "b"}, {"1", "2"}, {"", ""}}},
        ShapeCase{"addColumnToEmptyDoesNothing", {}, &TableEditModel::addColumn, {}},
        ShapeCase{"addColumnToEveryRow", twoByTwo, &TableEditModel::addColumn, {{"a", "b", ""}, {"1", "2", ""}}},
        ShapeCase{"removeRowKeepsHeaderAndOneBodyRow", twoByTwo, &TableEditModel::removeRow, twoByTwo},
        ShapeCase{"removeRowFromThree", threeRows, &TableEditModel::removeRow, twoByTwo},
        ShapeCase{"removeColumnKeepsOneColumn", {{"a"}, {"1"}}, &TableEditModel::removeColumn, {{"a"}, {"1"}}},
        ShapeCase{"removeColumnFromEmptyDoesNothing", {}, &TableEditModel::removeColumn, {}},
        ShapeCase{"removeColumnSkipsEmptyRows", {{"a", "b"}, {}, {"1", "2"}}, &TableEditModel::removeColumn,
                  {{"a"}, {}, {"1"}}}),
    [](const auto &info) { return std::string(info.param.name); });

// removeRow needs at least three rows (a header and two body rows), and removeColumn at least two
// columns; a default-built model allows neither.
TEST(TableEditModelTest, removalIsAllowedFromThreeRowsAndTwoColumns)
{
    EXPECT_FALSE(TableEditModel(twoByTwo).canRemoveRow());
    EXPECT_TRUE(TableEditModel(threeRows).canRemoveRow());
    EXPECT_FALSE(TableEditModel({{"a"}, {"1"}}).canRemoveColumn());
    EXPECT_TRUE(TableEditModel(twoByTwo).canRemoveColumn());
    EXPECT_FALSE(TableEditModel().canRemoveColumn());
    EXPECT_FALSE(TableEditModel().canRemoveRow());
}

TEST(TableEditModelTest, advanceFromTheLastRowAppendsARowAndKeepsTheColumn)
{
    TableEditModel model(twoByTwo);
    // From row 0 the cursor moves down to row 1 in the same column without growing the table. From
    // the last row, 1, it appends a blank row as wide as the first and returns row 2.
    EXPECT_EQ(model.advance({0, 1}), (TableEditModel::Cell{1, 1}));
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.advance({1, 1}), (TableEditModel::Cell{2, 1}));
    EXPECT_EQ(model.rows(), (Rows{{"a", "b"}, {"1", "2"}, {"", ""}}));
}

TEST(TableEditModelTest, cellsOutsideTheRowsReadEmptyAndIgnoreWrites)
{
    // The second row is shorter than the first, so column 1 exists only in row 0.
    TableEditModel model({{"a", "b"}, {"1"}});
    EXPECT_EQ(model.cell(1, 1), QString());
    EXPECT_EQ(model.cell(5, 0), QString());
    EXPECT_EQ(model.cell(-1, 0), QString());
    // The writes at (1,1), past the short row, and at row 3, which does not exist, leave the table
    // unchanged; only the in-range write at (0,1) lands.
    model.setCell(1, 1, "x");
    model.setCell(3, 0, "x");
    model.setCell(0, 1, "B");
    EXPECT_EQ(model.rows(), (Rows{{"a", "B"}, {"1"}}));
}

} // namespace
