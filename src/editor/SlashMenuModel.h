#pragma once

#include "model/InsertBlock.h"
#include "theme/ColorScheme.h"

#include <QColor>
#include <QList>
#include <QObject>

#include <functional>
#include <optional>

// What the slash menu shows: the offered kinds, the selected row, the colours it is drawn
// in, and what choosing a kind does. `changed()` follows every change the view draws.
class SlashMenuModel : public QObject
{
    Q_OBJECT
public:
    explicit SlashMenuModel(QObject *parent = nullptr);

    const QList<InsertBlock> &items() const { return m_items; }
    int selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index);
    QColor accent() const { return m_accent; }
    ColorScheme scheme() const { return m_scheme; }
    void setColors(const QColor &accent, ColorScheme scheme);

    // The tear-line row stands apart above a divider when it leads a list of more than one.
    static bool hasDivider(const QList<InsertBlock> &items);
    bool hasDivider() const { return hasDivider(m_items); }
    // The row selected when the menu opens: the first kind after a leading tear-line row,
    // else the first.
    static int defaultIndex(const QList<InsertBlock> &items);

    // Sets the list. Opening, the default row is selected; while open, the kind selected
    // before stays selected when it is still listed, else the index stays when it still
    // lies inside the list, else the default.
    void setItems(const QList<InsertBlock> &items, bool opening);

    // Moves the selection by `delta` rows, wrapping at both ends; nothing without items.
    void moveSelection(int delta);
    // The selected kind; none when the index lies outside the list.
    std::optional<InsertBlock> selectedItem() const;

    // What choosing a kind does (a click, Return or Tab).
    std::function<void(InsertBlock)> onSelect;
    void select(InsertBlock block) const
    {
        if (onSelect)
            onSelect(block);
    }

signals:
    void changed();

private:
    QList<InsertBlock> m_items;
    int m_selectedIndex = 0;
    QColor m_accent;
    ColorScheme m_scheme = ColorScheme::light;
};
