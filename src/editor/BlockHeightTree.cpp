#include "editor/BlockHeightTree.h"

#include <algorithm>

namespace {

size_t lowBit(size_t i)
{
    return i & (~i + 1);
}

} // namespace

void BlockHeightTree::assign(std::vector<qint64> values)
{
    m_values = std::move(values);
    rebuild();
}

void BlockHeightTree::rebuild()
{
    const size_t n = m_values.size();
    m_tree.assign(n + 1, 0);
    m_total = 0;
    for (size_t i = 1; i <= n; ++i) {
        m_tree[i] += m_values[i - 1];
        m_total += m_values[i - 1];
        const size_t parent = i + lowBit(i);
        if (parent <= n)
            m_tree[parent] += m_tree[i];
    }
}

void BlockHeightTree::set(int index, qint64 value)
{
    qint64 &slot = m_values[size_t(index)];
    const qint64 delta = value - slot;
    if (delta == 0)
        return;
    slot = value;
    m_total += delta;
    for (size_t i = size_t(index) + 1; i < m_tree.size(); i += lowBit(i))
        m_tree[i] += delta;
}

void BlockHeightTree::splice(int index, int removed, int inserted)
{
    if (size_t(index) + size_t(removed) == m_values.size() && m_tree.size() == m_values.size() + 1) {
        // At the end (a long note's load appending below): the tree is cut and grown there,
        // O(log n) a value, instead of built again.
        for (int i = 0; i < removed; ++i) {
            set(size() - 1, 0);
            m_values.pop_back();
            m_tree.pop_back();
        }
        for (int i = 0; i < inserted; ++i) {
            m_values.push_back(0);
            // The new node's span (i - lowBit(i), i] holds existing values and the new zero.
            const size_t node = m_values.size();
            m_tree.push_back(prefix(int(node - 1)) - prefix(int(node - lowBit(node))));
        }
        return;
    }
    const auto at = m_values.begin() + index;
    m_values.erase(at, at + removed);
    m_values.insert(m_values.begin() + index, size_t(inserted), 0);
    rebuild();
}

qint64 BlockHeightTree::prefix(int index) const
{
    qint64 sum = 0;
    for (size_t i = size_t(index); i > 0; i -= lowBit(i))
        sum += m_tree[i];
    return sum;
}

int BlockHeightTree::indexAt(qint64 offset) const
{
    const size_t n = m_values.size();
    if (n == 0)
        return -1;
    // Descend the tree: the largest count of leading values whose sum stays <= offset.
    size_t step = 1;
    while (step * 2 <= n)
        step *= 2;
    size_t count = 0;
    qint64 remaining = offset;
    for (; step > 0; step /= 2) {
        if (count + step <= n && m_tree[count + step] <= remaining) {
            count += step;
            remaining -= m_tree[count];
        }
    }
    return int(std::min(count, n - 1));
}
