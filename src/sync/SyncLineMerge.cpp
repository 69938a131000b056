#include "sync/SyncLineMerge.h"

#include "sync/LineMatch.h"
#include "sync/MarkerMemo.h"

#include <QHash>
#include <QList>
#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace SyncLineMerge {

namespace {

struct Lines
{
    QList<QStringView> text;
    std::vector<int> code; // equal lines share a code
    bool endsWithNewline = false;
};

class Coder
{
public:
    Lines lines(const QString &text)
    {
        Lines out;
        out.endsWithNewline = text.endsWith(QLatin1Char('\n'));
        out.text = LineMatch::linesOf(text);
        out.code.reserve(size_t(out.text.size()));
        for (const QStringView line : std::as_const(out.text))
            out.code.push_back(codeOf(line));
        return out;
    }

private:
    int codeOf(QStringView line)
    {
        const auto it = m_codes.constFind(line);
        if (it != m_codes.cend())
            return *it;
        const int code = int(m_codes.size());
        m_codes.insert(line, code);
        return code;
    }

    QHash<QStringView, int> m_codes;
};

using LineMatch::Match;
using LineMatch::match;

// One line of the merge: a line of the winner, of the loser, or of both (-1 where absent).
struct Item
{
    int w = -1;
    int l = -1;
};

// Every line of both, common lines once, in the winner's order; between two common lines
// the winner's own lines come first, then the loser's.
std::vector<Item> unionOf(qsizetype winnerCount, qsizetype loserCount, const std::vector<int> &ofWinner)
{
    std::vector<Item> out;
    out.reserve(size_t(winnerCount + loserCount));
    int nextLoser = 0;
    std::vector<int> pendingWinner;
    for (int w = 0; w < int(winnerCount); ++w) {
        const int l = ofWinner[size_t(w)];
        if (l < 0) {
            pendingWinner.push_back(w);
            continue;
        }
        for (int p : pendingWinner)
            out.push_back({p, -1});
        pendingWinner.clear();
        for (; nextLoser < l; ++nextLoser)
            out.push_back({-1, nextLoser});
        out.push_back({w, l});
        nextLoser = l + 1;
    }
    for (int p : pendingWinner)
        out.push_back({p, -1});
    for (; nextLoser < int(loserCount); ++nextLoser)
        out.push_back({-1, nextLoser});
    return out;
}

// The header of a section: its first line and every directly following tear-line with
// the same id (such a run is one section; a copy of it further down would open another).
qsizetype headerLength(const Lines &lines)
{
    if (lines.text.isEmpty())
        return 0;
    const std::optional<QString> id = MarkerMemo::tearLineId(lines.text.first());
    qsizetype n = 1;
    while (id && n < lines.text.size() && MarkerMemo::tearLineId(lines.text[n]) == id)
        ++n;
    return n;
}

// Drops a section's header from the lists of one version.
Lines body(Lines lines)
{
    const qsizetype n = headerLength(lines);
    lines.text.remove(0, n);
    lines.code.erase(lines.code.begin(), lines.code.begin() + n);
    return lines;
}

} // namespace

QString merge(const std::optional<QString> &base, const QString &winner, const QString &loser, bool hasHeader,
              Removals removals)
{
    Coder coder;
    Lines w = coder.lines(winner);
    Lines l = coder.lines(loser);
    std::optional<Lines> o;
    if (base)
        o = coder.lines(*base);

    QList<QStringView> header;
    if (hasHeader) {
        const Lines &from = !w.text.isEmpty() ? w : l;
        header = from.text.first(headerLength(from));
        w = body(std::move(w));
        l = body(std::move(l));
        if (o)
            o = body(std::move(*o));
    }

    const Match wl = match(w.code, l.code);
    const std::vector<Item> items = unionOf(w.text.size(), l.text.size(), wl.ofA);

    // Three-way: a line of the base that one side kept and the other removed is left out.
    std::vector<int> baseOfW;
    std::vector<int> baseOfL;
    std::vector<char> keptByW;
    std::vector<char> keptByL;
    bool threeWay = false;
    if (o && wl.complete) {
        const Match wo = match(w.code, o->code);
        const Match lo = match(l.code, o->code);
        if (wo.complete && lo.complete) {
            threeWay = true;
            baseOfW = wo.ofA;
            baseOfL = lo.ofA;
            keptByW.assign(o->code.size(), 0);
            keptByL.assign(o->code.size(), 0);
            for (int b : baseOfW)
                if (b >= 0)
                    keptByW[size_t(b)] = 1;
            for (int b : baseOfL)
                if (b >= 0)
                    keptByL[size_t(b)] = 1;
        }
    }
    // A line goes only when every side that has it has it from the base and the other
    // side removed it: a line moved by one side (removed here, added there) stays.
    const bool winnerRemoves = removals != Removals::LoserOnly;
    const bool loserRemoves = removals != Removals::WinnerOnly;
    auto removed = [&](const Item &item) {
        if (!threeWay)
            return false;
        const bool wGoes = item.w < 0
            || (loserRemoves && baseOfW[size_t(item.w)] >= 0 && !keptByL[size_t(baseOfW[size_t(item.w)])]);
        const bool lGoes = item.l < 0
            || (winnerRemoves && baseOfL[size_t(item.l)] >= 0 && !keptByW[size_t(baseOfL[size_t(item.l)])]);
        return wGoes && lGoes;
    };

    QString out;
    out.reserve(winner.size() + loser.size());
    bool first = true;
    auto put = [&](QStringView line) {
        if (!first)
            out.append(QLatin1Char('\n'));
        out.append(line);
        first = false;
    };
    for (QStringView line : header)
        put(line);
    for (const Item &item : items) {
        if (removed(item))
            continue;
        put(item.w >= 0 ? w.text[item.w] : l.text[item.l]);
    }
    const bool newline = !winner.isEmpty() ? w.endsWithNewline : l.endsWithNewline;
    if (!first && newline)
        out.append(QLatin1Char('\n'));
    return out;
}

} // namespace SyncLineMerge
