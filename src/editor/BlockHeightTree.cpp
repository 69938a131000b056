#include "editor/BlockHeightTree.h"

#include <algorithm>

namespace {

size_t lowBit(size_t i)
{
    return i & (~i + 1);
}

} // namespace

void BlockHeightTree::assign(const std::vector<qint64> &values)
{
    m_sums.clear();
    m_sums.reserve(values.size() + 1);
    m_sums.push_back(0);
    m_sums.insert(m_sums.end(), values.begin(), values.end());
    valuesToSums();
}

void BlockHeightTree::valuesToSums()
{
    const size_t n = m_sums.size() - 1;
    for (size_t i = 1; i <= n; ++i) {
        const size_t parent = i + lowBit(i);
        if (parent <= n)
            m_sums[parent] += m_sums[i];
    }
    m_total = prefix(int(n));
}

void BlockHeightTree::sumsToValues()
{
    // The building steps undone in reverse: when node i is taken out of its parent, it holds
    // exactly what it held when it was added (only nodes below i add into it).
    const size_t n = m_sums.size() - 1;
    for (size_t i = n; i >= 1; --i) {
        const size_t parent = i + lowBit(i);
        if (parent <= n)
            m_sums[parent] -= m_sums[i];
    }
}

qint64 BlockHeightTree::valueAt(int index) const
{
    // Node i sums the values (i - lowBit(i), i]; the nodes i - 1, i - 1 - lowBit(i - 1), ...
    // down to i - lowBit(i) cover all of them but the last.
    const size_t node = size_t(index) + 1;
    qint64 value = m_sums[node];
    const size_t stop = node - lowBit(node);
    for (size_t i = node - 1; i > stop; i -= lowBit(i))
        value -= m_sums[i];
    return value;
}

void BlockHeightTree::set(int index, qint64 value)
{
    const qint64 delta = value - valueAt(index);
    if (delta == 0)
        return;
    m_total += delta;
    for (size_t i = size_t(index) + 1; i < m_sums.size(); i += lowBit(i))
        m_sums[i] += delta;
}

void BlockHeightTree::splice(int index, int removed, int inserted)
{
    if (m_sums.empty())
        m_sums.push_back(0);
    if (index + removed == size()) {
        // At the end (a long note's load appending below): the tree is cut and grown there,
        // O(log n) a value, instead of built again.
        for (int i = 0; i < removed; ++i) {
            set(size() - 1, 0);
            m_sums.pop_back();
        }
        reserveFor(m_sums, m_sums.size() + size_t(inserted));
        for (int i = 0; i < inserted; ++i)
            append(0);
        return;
    }
    sumsToValues();
    const auto at = m_sums.begin() + 1 + index;
    m_sums.erase(at, at + removed);
    reserveFor(m_sums, m_sums.size() + size_t(inserted));
    m_sums.insert(m_sums.begin() + 1 + index, size_t(inserted), 0);
    valuesToSums();
}

void BlockHeightTree::append(qint64 value)
{
    if (m_sums.empty())
        m_sums.push_back(0);
    // The new node's span (node - lowBit(node), node] is the new value and the spans of the
    // nodes node - 1, node - 2, node - 4, ... below lowBit(node), which tile the rest of it.
    const size_t node = m_sums.size();
    qint64 sum = value;
    for (size_t step = 1; step < lowBit(node); step <<= 1)
        sum += m_sums[node - step];
    m_sums.push_back(sum);
    m_total += value;
}

qint64 BlockHeightTree::prefix(int index) const
{
    qint64 sum = 0;
    for (size_t i = size_t(index); i > 0; i -= lowBit(i))
        sum += m_sums[i];
    return sum;
}

int BlockHeightTree::indexAt(qint64 offset) const
{
    const size_t n = size_t(size());
    if (n == 0)
        return -1;
    // Descend the tree: the largest count of leading values whose sum stays <= offset.
    size_t step = 1;
    while (step * 2 <= n)
        step *= 2;
    size_t count = 0;
    qint64 remaining = offset;
    for (; step > 0; step /= 2) {
        if (count + step <= n && m_sums[count + step] <= remaining) {
            count += step;
            remaining -= m_sums[count];
        }
    }
    return int(std::min(count, n - 1));
}
