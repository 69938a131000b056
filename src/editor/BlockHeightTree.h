#pragma once

#include <QtGlobal>

#include <vector>

// The vertical extent of every block of a document, as a Fenwick tree: a block's top is the
// sum of the extents before it, found in O(log n), and a change of one block's extent costs
// O(log n) too, whatever the number of blocks below it. Extents are integers (1/64 px, as
// Qt's text layout measures), so sums are exact and never drift.
class BlockHeightTree
{
public:
    int size() const { return int(m_values.size()); }
    qint64 total() const { return m_total; }
    qint64 valueAt(int index) const { return m_values[size_t(index)]; }
    // The memory the tree holds, in bytes.
    qsizetype bytes() const { return qsizetype((m_values.capacity() + m_tree.capacity()) * sizeof(qint64)); }

    // Replaces all values.
    void assign(std::vector<qint64> values);
    void set(int index, qint64 value);
    // Removes `removed` values at `index` and inserts `inserted` zeros there. O(n) over
    // plain integers: a structural edit (Return, a pasted paragraph) costs a pass over an
    // array, never a pass of text layout.
    void splice(int index, int removed, int inserted);

    // The sum of the values before `index` (0 <= index <= size()).
    qint64 prefix(int index) const;
    // The index whose span [prefix(i), prefix(i + 1)) holds `offset`: 0 above the first,
    // the last index below the end; -1 when empty.
    int indexAt(qint64 offset) const;

private:
    void rebuild();

    std::vector<qint64> m_values;
    std::vector<qint64> m_tree; // 1-based partial sums
    qint64 m_total = 0;
};
