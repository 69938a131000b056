/*
 * Table-driven checks of ToolbarItemsLogic: rows() turns a stored comma-separated list of item
 * names into display rows, and setEnabled, move and reset each return the string to store, or
 * nothing when the call changes nothing. Each case runs under SCOPED_TRACE, so a failure names its
 * input or its description.
 */
#include "settings/ToolbarItemsLogic.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Item = InlineToolbarItem;
using ToolbarItemsLogic::Row;

TEST(ToolbarItemsLogic, RowsFollowTheStoredList)
{
    struct Case
    {
        const char *stored;
        // Each Row reads as item, on, can move up, can move down, as the first case's comment and
        // values bear out.
        QList<Row> rows;
    };
    const QList<Case> cases{
        // The default: all on, bold cannot go up, code cannot go down.
        {"bold,italic,code",
         {{Item::bold, true, false, true}, {Item::italic, true, true, true}, {Item::code, true, true, false}}},
        // Enabled first in stored order, then the rest in declaration order; off rows cannot move.
        {"code,bold", {{Item::code, true, false, true}, {Item::bold, true, true, false}, {Item::italic, false, false, false}}},
        {"", {{Item::bold, false, false, false}, {Item::italic, false, false, false}, {Item::code, false, false, false}}},
        // Blanks, repeats and unknown names are skipped.
        {" italic , ,italic,foo",
         {{Item::italic, true, false, false}, {Item::bold, false, false, false}, {Item::code, false, false, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        // rows() takes a QString, so the raw UTF-8 literal is converted here; QList equality
        // compares every Row in order, so both order and flags must match.
        EXPECT_EQ(ToolbarItemsLogic::rows(QString::fromUtf8(c.stored)), c.rows);
    }
}

TEST(ToolbarItemsLogic, OperationsStoreTheNormalForm)
{
    struct Case
    {
        const char *name;
        // Each case wraps its call in a lambda so one table can hold setEnabled, move and reset
        // with their different arguments.
        std::function<std::optional<QString>()> run;
        // nullopt means nothing is to be stored; an empty QString is a real stored value, the
        // empty list, and the two must not be confused.
        std::optional<QString> stored;
    };
    const QList<Case> cases{
        {"enabling appends", [] { return ToolbarItemsLogic::setEnabled(u"code,bold", true, Item::italic); },
         QStringLiteral("code,bold,italic")},
        {"enabling an enabled item rewrites the normal form",
         [] { return ToolbarItemsLogic::setEnabled(u" italic , ,italic,foo", true, Item::italic); },
         QStringLiteral("italic")},
        {"disabling the last item stores the empty list",
         [] { return ToolbarItemsLogic::setEnabled(u"code", false, Item::code); }, QString()},
        {"disabling an item that is already off keeps the empty list",
         [] { return ToolbarItemsLogic::setEnabled(u"", false, Item::bold); }, QString()},
        {"moving swaps with the neighbour", [] { return ToolbarItemsLogic::move(u"bold,italic,code", Item::code, -1); },
         QStringLiteral("bold,code,italic")},
        {"a disabled item does not move", [] { return ToolbarItemsLogic::move(u"code,bold", Item::italic, -1); },
         std::nullopt},
        {"the first item cannot move up", [] { return ToolbarItemsLogic::move(u"code,bold", Item::code, -1); },
         std::nullopt},
        {"the last item cannot move down", [] { return ToolbarItemsLogic::move(u"code,bold", Item::bold, 1); },
         std::nullopt},
        {"reset", [] { return ToolbarItemsLogic::reset(); }, QStringLiteral("bold,italic,code")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> result = c.run();
        // ASSERT rather than EXPECT: when only one side holds a value, the dereference of c.stored
        // below would be invalid, so the case stops here.
        ASSERT_EQ(result.has_value(), c.stored.has_value());
        if (result) {
            EXPECT_EQ(*result, *c.stored);
        }
    }
}

} // namespace
