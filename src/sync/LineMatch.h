#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <vector>

// A longest common subsequence of two line lists, for the line merges. Lines are compared
// with ==, so a list may hold the lines themselves or codes that equal lines share.
namespace LineMatch {

// Above this many cells the middle of two lists is not matched line by line.
inline constexpr qint64 kMaxCells = 4'000'000;

struct Match
{
    std::vector<int> ofA; // for each line of a, the matched line of b or -1
    bool complete = true; // false when the middle was too large: only the common head and tail are matched
};

// The same inputs give the same pairs, on every device.
template <typename List>
Match match(const List &a, const List &b)
{
    Match m;
    m.ofA.assign(size_t(a.size()), -1);
    const qsizetype n = qsizetype(a.size());
    const qsizetype k = qsizetype(b.size());
    qsizetype head = 0;
    while (head < n && head < k && a[head] == b[head]) {
        m.ofA[size_t(head)] = int(head);
        ++head;
    }
    qsizetype tail = 0;
    while (tail < n - head && tail < k - head && a[n - 1 - tail] == b[k - 1 - tail]) {
        m.ofA[size_t(n - 1 - tail)] = int(k - 1 - tail);
        ++tail;
    }
    const qsizetype rows = n - head - tail;
    const qsizetype cols = k - head - tail;
    if (rows == 0 || cols == 0)
        return m;
    if (rows * cols > kMaxCells) {
        m.complete = false;
        return m;
    }
    // suffix[i][j]: length of a longest common subsequence of a[head+i..] and b[head+j..].
    const qsizetype width = cols + 1;
    std::vector<std::uint32_t> suffix(size_t((rows + 1) * width), 0);
    for (qsizetype i = rows - 1; i >= 0; --i) {
        for (qsizetype j = cols - 1; j >= 0; --j) {
            std::uint32_t &cell = suffix[size_t(i * width + j)];
            if (a[head + i] == b[head + j])
                cell = suffix[size_t((i + 1) * width + j + 1)] + 1;
            else
                cell = std::max(suffix[size_t((i + 1) * width + j)], suffix[size_t(i * width + j + 1)]);
        }
    }
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < rows && j < cols) {
        if (a[head + i] == b[head + j]) {
            m.ofA[size_t(head + i)] = int(head + j);
            ++i;
            ++j;
        } else if (suffix[size_t((i + 1) * width + j)] >= suffix[size_t(i * width + j + 1)]) {
            ++i;
        } else {
            ++j;
        }
    }
    return m;
}

// The lines of `text`, split at each "\n" (a final newline gives no empty last line); views
// into `text`, which must outlive them.
inline QList<QStringView> linesOf(const QString &text)
{
    QList<QStringView> out;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        out.append(QStringView(text).mid(start, end - start));
        start = end + 1;
    }
    return out;
}

} // namespace LineMatch
