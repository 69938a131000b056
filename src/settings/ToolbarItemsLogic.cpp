/*
 * Turns the stored toolbar list into row states and into new stored texts. Each function decodes
 * `stored` afresh, and each one that writes re-encodes the whole list, so its result is in the
 * encoder's form whatever the input held.
 */
#include "settings/ToolbarItemsLogic.h"

QList<ToolbarItemsLogic::Row> ToolbarItemsLogic::rows(QStringView stored)
{
    const QList<InlineToolbarItem> enabled = InlineToolbarItem::decode(stored);
    QList<Row> out;
    for (const InlineToolbarItem item : InlineToolbarItem::decodeIncludingDisabled(stored))
        out.append({item, enabled.contains(item), canMove(stored, item, -1), canMove(stored, item, 1)});
    return out;
}

bool ToolbarItemsLogic::canMove(QStringView stored, InlineToolbarItem item, int offset)
{
    const QList<InlineToolbarItem> enabled = InlineToolbarItem::decode(stored);
    const qsizetype index = enabled.indexOf(item);
    if (index < 0)
        return false;
    const qsizetype target = index + offset;
    // With enabled [bold, italic, code], moving code by 1 gives target 3, equal to the size, so
    // the answer is false.
    return target >= 0 && target < enabled.size();
}

QString ToolbarItemsLogic::setEnabled(QStringView stored, bool on, InlineToolbarItem item)
{
    QList<InlineToolbarItem> list = InlineToolbarItem::decode(stored);
    if (on) {
        if (!list.contains(item))
            list.append(item);
    } else {
        list.removeAll(item);
    }
    return InlineToolbarItem::encode(list);
}

std::optional<QString> ToolbarItemsLogic::move(QStringView stored, InlineToolbarItem item, int offset)
{
    if (!canMove(stored, item, offset))
        return std::nullopt;
    QList<InlineToolbarItem> list = InlineToolbarItem::decode(stored);
    const qsizetype index = list.indexOf(item);
    list.swapItemsAt(index, index + offset);
    return InlineToolbarItem::encode(list);
}

QString ToolbarItemsLogic::reset()
{
    return InlineToolbarItem::encode(
        {InlineToolbarItem::bold, InlineToolbarItem::italic, InlineToolbarItem::code});
}
