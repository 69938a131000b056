/*
 * A QLayout that places its shown items in rows that wrap at the available width, each at its size
 * hint. arrange is a pure function from sizes to origins and a total size, and both heightForWidth
 * and setGeometry use it, so the height reported for a width matches how the items are actually
 * placed. The size hint and minimum size cover only the largest single item plus the margins.
 */
#include "blocks/FlowLayout.h"

#include <QWidget>

#include <algorithm>

FlowLayout::FlowLayout(int spacing, QWidget *parent) : QLayout(parent)
{
    // No margins by default; only the spacing separates items.
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

FlowLayout::~FlowLayout()
{
    // takeAt answers null once the list is empty, which ends the loop after the layout has deleted
    // every item it owns.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

FlowLayout::Arrangement FlowLayout::arrange(const QList<QSize> &sizes, int spacing, std::optional<int> width)
{
    Arrangement result;
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    int widest = 0;
    for (const QSize &size : sizes) {
        // Because of x > 0, the first item of a row never wraps, and with no width nothing ever
        // wraps. With width 100, spacing 8 and widths 60 and 50, the second item needs 68 + 50 =
        // 118 > 100, so it starts a new row.
        if (x > 0 && width && x + size.width() > *width) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        result.origins.append(QPoint(x, y));
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
        // Subtracting the spacing drops the gap added after the last item; in the example above
        // the widest row is 60.
        widest = std::max(widest, x - spacing);
    }
    // With no sizes at all the result is an empty size and no origins.
    result.size = QSize(widest, y + rowHeight);
    return result;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

QList<QLayoutItem *> FlowLayout::shownItems() const
{
    QList<QLayoutItem *> shown;
    for (QLayoutItem *item : m_items) {
        // Items that are empty, such as hidden widgets, take no place and get no origin.
        if (!item->isEmpty())
            shown.append(item);
    }
    return shown;
}

QList<QSize> FlowLayout::hints(const QList<QLayoutItem *> &items) const
{
    QList<QSize> sizes;
    for (const QLayoutItem *item : items)
        sizes.append(item->sizeHint());
    return sizes;
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    // The arrangement uses the width inside the margins, as setGeometry does.
    return arrange(hints(shownItems()), spacing(), inner).size.height() + margins.top() + margins.bottom();
}

QSize FlowLayout::sizeHint() const
{
    // Answering the minimum lets the parent shrink the layout down to one item per row; the height
    // for a given width comes from heightForWidth.
    return minimumSize();
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    const QList<QLayoutItem *> items = shownItems();
    const QList<QSize> sizes = hints(items);
    const Arrangement arrangement = arrange(sizes, spacing(), area.width());
    for (qsizetype i = 0; i < items.size(); ++i) {
        // An item wider than the row is cut to it rather than drawn past the edge.
        const QSize size(std::min(sizes.at(i).width(), area.width()), sizes.at(i).height());
        items.at(i)->setGeometry(QRect(area.topLeft() + arrangement.origins.at(i), size));
    }
}
