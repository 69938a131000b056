#pragma once

#include <QtGlobal>

#include <algorithm>
#include <vector>

// The vertical extent of every block of a document, as a Fenwick tree: a block's top is the
// sum of the extents before it, found in O(log n), and a change of one block's extent costs
// O(log n) too, whatever the number of blocks below it. Extents are integers (1/64 px, as
// Qt's text layout measures), so sums are exact and never drift.
//
// Only the partial sums are kept, one integer a block (a long journal has hundreds of
// thousands of blocks): a single value is read back from them, and the array grows by an
// eighth rather than doubling as a long note's load appends.
class BlockHeightTree
{
public:
    int size() const { return m_sums.empty() ? 0 : int(m_sums.size() - 1); }
    qint64 total() const { return m_total; }
    qint64 valueAt(int index) const;
    // The memory the tree holds, in bytes.
    qsizetype bytes() const { return qsizetype(m_sums.capacity() * sizeof(qint64)); }

    // Replaces all values.
    void assign(const std::vector<qint64> &values);
    void set(int index, qint64 value);
    // Removes `removed` values at `index` and inserts `inserted` zeros there. O(n) over
    // plain integers: a structural edit (Return, a pasted paragraph) costs a pass over an
    // array, never a pass of text layout.
    void splice(int index, int removed, int inserted);
    // Adds `value` after the last: O(1) on average (the new node adds up the nodes just
    // below it that its span covers, one on average).
    void append(qint64 value);
    // Room for `count` values, grown as reserveFor grows it.
    void reserve(int count) { reserveFor(m_sums, size_t(count) + 1); }

    // The sum of the values before `index` (0 <= index <= size()).
    qint64 prefix(int index) const;
    // The index whose span [prefix(i), prefix(i + 1)) holds `offset`: 0 above the first,
    // the last index below the end; -1 when empty.
    int indexAt(qint64 offset) const;

    // Makes room for `count` elements in `array`, growing it by at least an eighth: room
    // for a few more appends without the doubling's spare half.
    template<typename T>
    static void reserveFor(std::vector<T> &array, size_t count)
    {
        if (count > array.capacity())
            array.reserve(std::max(count, array.capacity() + array.capacity() / 8));
    }

private:
    // In place: the partial sums into the values they add up (slot i + 1 holds value i),
    // and back.
    void sumsToValues();
    void valuesToSums();

    std::vector<qint64> m_sums; // 1-based partial sums; slot 0 unused
    qint64 m_total = 0;
};
