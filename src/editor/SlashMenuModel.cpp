/*
 * Holds the slash menu's list, selected row and colours, and announces each change through
 * changed(). The setters emit nothing when handed the current value, while setItems() always
 * emits.
 */
#include "editor/SlashMenuModel.h"

SlashMenuModel::SlashMenuModel(QObject *parent)
    : QObject(parent)
{
}

void SlashMenuModel::setSelectedIndex(int index)
{
    if (index == m_selectedIndex)
        return;
    m_selectedIndex = index;
    emit changed();
}

void SlashMenuModel::setColors(const QColor &accent, ColorScheme scheme)
{
    if (accent == m_accent && scheme == m_scheme)
        return;
    m_accent = accent;
    m_scheme = scheme;
    emit changed();
}

bool SlashMenuModel::hasDivider(const QList<InsertBlock> &items)
{
    return items.size() > 1 && items.first() == InsertBlock::tearLine;
}

int SlashMenuModel::defaultIndex(const QList<InsertBlock> &items)
{
    return hasDivider(items) ? 1 : 0;
}

// The selected kind is read before the list is replaced, because afterwards selectedItem() would
// index the new list.
void SlashMenuModel::setItems(const QList<InsertBlock> &items, bool opening)
{
    const std::optional<InsertBlock> previous = selectedItem();
    m_items = items;
    if (opening) {
        m_selectedIndex = defaultIndex(items);
    } else if (previous && items.contains(*previous)) {
        // If the kind is listed more than once, indexOf picks its first occurrence.
        m_selectedIndex = int(items.indexOf(*previous));
    } else if (m_selectedIndex < 0 || m_selectedIndex >= items.size()) {
        m_selectedIndex = defaultIndex(items);
    }
    emit changed();
}

void SlashMenuModel::moveSelection(int delta)
{
    // With 5 items, index 0 and delta -1 give (-1 % 5 + 5) % 5 = 4, the last row. Index 4 with
    // delta 7 gives 1.
    const int n = int(m_items.size());
    if (n == 0)
        return;
    // The remainder of a negative sum is negative in C++; fold it back into the list.
    setSelectedIndex(((m_selectedIndex + delta) % n + n) % n);
}

std::optional<InsertBlock> SlashMenuModel::selectedItem() const
{
    // This also covers an empty list, where every index lies outside.
    if (m_selectedIndex < 0 || m_selectedIndex >= m_items.size())
        return std::nullopt;
    return m_items.at(m_selectedIndex);
}
