#include "sync/SyncExactMerge.h"

#include "sync/LineMatch.h"
#include "sync/MarkerMemo.h"
#include "sync/SyncLineMerge.h"

#include <QHash>
#include <QList>
#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace SyncExactMerge {

namespace {

using Lines = QList<QStringView>;

using LineMatch::linesOf;

// For each line of a, the line of b it is paired with on a longest common subsequence,
// or -1; nothing when the lists are too large to pair.
std::optional<std::vector<int>> pairs(const Lines &a, const Lines &b)
{
    LineMatch::Match m = LineMatch::match(a, b);
    if (!m.complete)
        return std::nullopt;
    return std::move(m.ofA);
}

// One side's change of the base: base lines [from, to) became `lines`.
struct Hunk
{
    qsizetype from = 0;
    qsizetype to = 0;
    Lines lines;
};

QList<Hunk> hunksOf(const Lines &base, const Lines &side, const std::vector<int> &inSide)
{
    QList<Hunk> out;
    qsizetype b = 0;
    qsizetype s = 0;
    while (b < base.size() || s < side.size()) {
        if (b < base.size() && inSide[size_t(b)] == s) {
            ++b;
            ++s;
            continue;
        }
        Hunk hunk{b, b, {}};
        while (hunk.to < base.size() && inSide[size_t(hunk.to)] < 0)
            ++hunk.to;
        const qsizetype sideEnd = hunk.to < base.size() ? inSide[size_t(hunk.to)] : side.size();
        hunk.lines = side.mid(s, sideEnd - s);
        out.append(hunk);
        b = hunk.to;
        s = sideEnd;
    }
    return out;
}

// A line of one side's version of a stretch of the base, and whether it is a base line
// that this side left as it was.
struct Item
{
    QStringView text;
    bool fromBase = false;
};

// One side's version of the base lines [from, to): its hunks applied.
QList<Item> versionOf(const Lines &base, qsizetype from, qsizetype to, const QList<Hunk> &hunks)
{
    QList<Item> out;
    qsizetype b = from;
    for (const Hunk &h : hunks) {
        for (; b < h.from; ++b)
            out.append({base[b], true});
        for (QStringView line : h.lines)
            out.append({line, false});
        b = h.to;
    }
    for (; b < to; ++b)
        out.append({base[b], true});
    return out;
}

// Both sides' versions of a stretch that both changed: common lines once, between them the
// relay's lines first; a base line one side left and the other changed or removed goes.
bool appendBoth(const QList<Item> &theirs, const QList<Item> &mine, Lines &out)
{
    Lines t;
    Lines m;
    for (const Item &item : theirs)
        t.append(item.text);
    for (const Item &item : mine)
        m.append(item.text);
    const std::optional<std::vector<int>> common = pairs(t, m);
    if (!common)
        return false;
    qsizetype nextMine = 0;
    Lines pending;
    auto putMine = [&](qsizetype upTo) {
        for (; nextMine < upTo; ++nextMine) {
            if (!mine[nextMine].fromBase)
                out.append(m[nextMine]);
        }
    };
    for (qsizetype i = 0; i < t.size(); ++i) {
        const int j = (*common)[size_t(i)];
        if (j < 0) {
            if (!theirs[i].fromBase)
                pending.append(t[i]);
            continue;
        }
        out.append(pending);
        pending.clear();
        putMine(j);
        out.append(t[i]);
        nextMine = j + 1;
    }
    out.append(pending);
    putMine(m.size());
    return true;
}

// The three-way merge of bodies: each side's changes of the base are applied where the
// other side left the base as it was; where both changed overlapping lines (or inserted
// at one place) both versions are kept.
std::optional<Lines> mergeLines(const Lines &base, const Lines &mine, const Lines &theirs)
{
    const std::optional<std::vector<int>> inMine = pairs(base, mine);
    const std::optional<std::vector<int>> inTheirs = pairs(base, theirs);
    if (!inMine || !inTheirs)
        return std::nullopt;
    const QList<Hunk> mineHunks = hunksOf(base, mine, *inMine);
    const QList<Hunk> theirsHunks = hunksOf(base, theirs, *inTheirs);
    Lines out;
    qsizetype b = 0;
    qsizetype im = 0;
    qsizetype it = 0;
    while (im < mineHunks.size() || it < theirsHunks.size()) {
        // The next group: the first hunk, and every hunk of either side that overlaps it
        // or starts where it starts.
        const bool mineFirst = it >= theirsHunks.size()
            || (im < mineHunks.size() && mineHunks[im].from < theirsHunks[it].from);
        const qsizetype from = mineFirst ? mineHunks[im].from : theirsHunks[it].from;
        qsizetype to = mineFirst ? mineHunks[im].to : theirsHunks[it].to;
        QList<Hunk> mineGroup;
        QList<Hunk> theirsGroup;
        for (bool grew = true; grew;) {
            grew = false;
            while (im < mineHunks.size() && (mineHunks[im].from < to || mineHunks[im].from == from)) {
                to = std::max(to, mineHunks[im].to);
                mineGroup.append(mineHunks[im++]);
                grew = true;
            }
            while (it < theirsHunks.size() && (theirsHunks[it].from < to || theirsHunks[it].from == from)) {
                to = std::max(to, theirsHunks[it].to);
                theirsGroup.append(theirsHunks[it++]);
                grew = true;
            }
        }
        for (; b < from; ++b)
            out.append(base[b]);
        const QList<Item> mineVersion = versionOf(base, from, to, mineGroup);
        const QList<Item> theirsVersion = versionOf(base, from, to, theirsGroup);
        if (mineGroup.isEmpty() || theirsGroup.isEmpty()) {
            for (const Item &item : mineGroup.isEmpty() ? theirsVersion : mineVersion)
                out.append(item.text);
        } else if (!appendBoth(theirsVersion, mineVersion, out)) {
            return std::nullopt;
        }
        b = to;
    }
    for (; b < base.size(); ++b)
        out.append(base[b]);
    return out;
}

// The header of a section: its first line and every directly following tear-line with
// the same id.
qsizetype headerLength(const Lines &lines)
{
    if (lines.isEmpty())
        return 0;
    const std::optional<QString> id = MarkerMemo::tearLineId(lines.first());
    qsizetype n = 1;
    while (id && n < lines.size() && MarkerMemo::tearLineId(lines[n]) == id)
        ++n;
    return n;
}

} // namespace

QString merge(const QString &base, const QString &mine, const QString &theirs, bool hasHeader)
{
    Lines o = linesOf(base);
    Lines a = linesOf(mine);
    Lines c = linesOf(theirs);
    Lines header;
    if (hasHeader) {
        const Lines baseHeader = o.first(headerLength(o));
        const Lines mineHeader = a.first(headerLength(a));
        const Lines theirsHeader = c.first(headerLength(c));
        // The header that differs from the base's; the relay's when both changed it.
        header = theirsHeader == baseHeader && !mineHeader.isEmpty() ? mineHeader : theirsHeader;
        o.remove(0, baseHeader.size());
        a.remove(0, mineHeader.size());
        c.remove(0, theirsHeader.size());
    }
    const std::optional<Lines> body = mergeLines(o, a, c);
    if (!body) // too large to pair line by line: keep every line of both
        return SyncLineMerge::merge(std::nullopt, theirs, mine, hasHeader);
    QString out;
    out.reserve(mine.size() + theirs.size());
    bool first = true;
    for (const Lines *part : {static_cast<const Lines *>(&header), &*body}) {
        for (QStringView line : *part) {
            if (!first)
                out.append(u'\n');
            out.append(line);
            first = false;
        }
    }
    const bool newline = !theirs.isEmpty() ? theirs.endsWith(u'\n') : mine.endsWith(u'\n');
    if (!first && newline)
        out.append(u'\n');
    return out;
}

} // namespace SyncExactMerge
