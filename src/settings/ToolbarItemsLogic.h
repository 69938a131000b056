#pragma once

#include "editor/InlineToolbarItem.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// What the toolbar tab does to the stored list of "editor.inlineToolbarItems" (the enabled
// items' raw values in order, joined with ","). Each operation takes the stored text and
// returns the text to store, or nothing when nothing is to be stored. Stored texts are read
// leniently (blanks, repeats and unknown names are skipped); stored results are always in
// normal form.
namespace ToolbarItemsLogic {

struct Row
{
    InlineToolbarItem item;
    bool enabled = false;
    bool canMoveUp = false;
    bool canMoveDown = false;

    friend bool operator==(const Row &, const Row &) = default;
};

// Every item, the enabled ones first in their order, then the others in declaration order.
QList<Row> rows(QStringView stored);

// True when `item` is enabled and moving it by `offset` stays inside the enabled list.
bool canMove(QStringView stored, InlineToolbarItem item, int offset);

// Enabling appends the item unless present; disabling removes it. Always stores.
QString setEnabled(QStringView stored, bool on, InlineToolbarItem item);

// Swaps the item with its neighbour at `offset`; nothing when it is disabled or would leave
// the enabled list.
std::optional<QString> move(QStringView stored, InlineToolbarItem item, int offset);

// The default list: bold, italic, code.
QString reset();

} // namespace ToolbarItemsLogic
