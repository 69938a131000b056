#include "markdown/InlineMarks.h"

#include "foundation/Text.h"

#include <set>
#include <vector>

namespace MarkdownAppKit {

namespace {

// What the mark rules see of a character.
enum class Cls : quint8 { other, star, backtick, space, lineFeed };

Cls classify(QStringView c)
{
    if (c.size() == 1) {
        switch (c.at(0).unicode()) {
        case u'*': return Cls::star;
        case u'`': return Cls::backtick;
        case u' ': return Cls::space;
        case u'\n': return Cls::lineFeed;
        default: return Cls::other;
        }
    }
    return c.contains(u'\n') ? Cls::lineFeed : Cls::other;
}

std::vector<Cls> classes(const QStringView text, const QList<qsizetype> &starts)
{
    std::vector<Cls> out(static_cast<size_t>(starts.size()));
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const qsizetype end = i + 1 < starts.size() ? starts.at(i + 1) : text.size();
        out[size_t(i)] = classify(text.mid(starts.at(i), end - starts.at(i)));
    }
    return out;
}

Cls markClass(InlineKind kind)
{
    return kind == InlineKind::code ? Cls::backtick : Cls::star;
}

// The first pair of `kind` in characters [0, n): (index of the opening mark, index just
// past the closing mark). Each candidate opening has at most one possible closing — the
// next mark character, since the inner text may hold none — so next-mark and
// next-line-feed indexes make the whole search one pass.
std::optional<std::pair<qsizetype, qsizetype>> findPair(const std::vector<Cls> &cls, InlineKind kind)
{
    const qsizetype n = qsizetype(cls.size());
    const Cls mark = markClass(kind);
    std::vector<qsizetype> nextMark(size_t(n) + 1, n);
    std::vector<qsizetype> nextBreak(size_t(n) + 1, n);
    for (qsizetype i = n - 1; i >= 0; --i) {
        nextMark[size_t(i)] = cls[size_t(i)] == mark ? i : nextMark[size_t(i) + 1];
        nextBreak[size_t(i)] = cls[size_t(i)] == Cls::lineFeed ? i : nextBreak[size_t(i) + 1];
    }
    auto at = [&](qsizetype i) { return cls[size_t(i)]; };
    // The inner text [first, close) may not start or end with a space, and no line feed
    // may come before the closing mark at `close`.
    auto innerOk = [&](qsizetype first, qsizetype close) {
        return nextBreak[size_t(first)] > close && at(first) != Cls::space && at(close - 1) != Cls::space;
    };

    for (qsizetype i = 0; i < n; ++i) {
        if (at(i) != mark)
            continue;
        switch (kind) {
        case InlineKind::code: {
            const qsizetype close = nextMark[size_t(i) + 1];
            if (close < n && close >= i + 2 && innerOk(i + 1, close))
                return std::make_pair(i, close + 1);
            break;
        }
        case InlineKind::bold: {
            if (i + 1 >= n || at(i + 1) != Cls::star)
                break;
            const qsizetype close = nextMark[size_t(i) + 2];
            if (close > i + 2 && close + 1 < n && at(close + 1) == Cls::star && innerOk(i + 2, close))
                return std::make_pair(i, close + 2);
            break;
        }
        case InlineKind::italic: {
            if ((i > 0 && at(i - 1) == Cls::star) || i + 1 >= n || at(i + 1) == Cls::star)
                break;
            const qsizetype close = nextMark[size_t(i) + 1];
            if (close < n && innerOk(i + 1, close))
                return std::make_pair(i, close + 1);
            break;
        }
        }
    }
    return std::nullopt;
}

enum : quint8 { kCodeFlag = 1, kBoldFlag = 2, kItalicFlag = 4, kDeletedFlag = 8 };

// Adds `flag` to every index whose running sum of `diff` is positive.
void addFlagBySum(const std::vector<int> &diff, std::vector<quint8> &flags, quint8 flag,
                  const std::vector<qsizetype> *map = nullptr)
{
    int depth = 0;
    for (size_t i = 0; i + 1 < diff.size(); ++i) {
        depth += diff[i];
        if (depth > 0)
            flags[map ? size_t((*map)[i]) : i] |= flag;
    }
}

// Code pairs first. A code pair joins two neighbouring backticks, so after one is
// applied only the backtick before it can gain a new partner, and no later bold or
// italic step can create a code pair (deleting stars never turns a refused gap into an
// accepted one). So all code pairs are applied, always the first, before anything else.
void applyCodePairs(const std::vector<Cls> &cls, std::vector<quint8> &flags)
{
    const qsizetype m = qsizetype(cls.size());
    std::vector<qsizetype> ticks;
    for (qsizetype i = 0; i < m; ++i) {
        if (cls[size_t(i)] == Cls::backtick)
            ticks.push_back(i);
    }
    const qsizetype count = qsizetype(ticks.size());
    if (count < 2)
        return;
    // Backticks are the only characters deleted here, so the first live character after
    // a backtick is the next non-backtick one.
    std::vector<qsizetype> nextOther(size_t(m) + 1, m);
    std::vector<qsizetype> prevOther(size_t(m), -1);
    for (qsizetype i = m - 1; i >= 0; --i)
        nextOther[size_t(i)] = cls[size_t(i)] != Cls::backtick ? i : nextOther[size_t(i) + 1];
    for (qsizetype i = 0; i < m; ++i)
        prevOther[size_t(i)] = cls[size_t(i)] != Cls::backtick ? i : (i > 0 ? prevOther[size_t(i) - 1] : -1);

    std::vector<qsizetype> prev(static_cast<size_t>(count)), next(static_cast<size_t>(count));
    for (qsizetype k = 0; k < count; ++k) {
        prev[size_t(k)] = k - 1;
        next[size_t(k)] = k + 1 < count ? k + 1 : -1;
    }
    auto pairs = [&](qsizetype k) {
        const qsizetype q = next[size_t(k)];
        if (q < 0)
            return false;
        const qsizetype a = ticks[size_t(k)];
        const qsizetype b = ticks[size_t(q)];
        const qsizetype first = nextOther[size_t(a) + 1];
        if (first >= b)
            return false;
        const qsizetype last = prevOther[size_t(b) - 1];
        // A line feed never lies between (paragraphs are handled one by one).
        return cls[size_t(first)] != Cls::space && cls[size_t(last)] != Cls::space;
    };

    std::set<qsizetype> candidates;
    for (qsizetype k = 0; k + 1 < count; ++k) {
        if (pairs(k))
            candidates.insert(k);
    }
    std::vector<int> codeDiff(size_t(m) + 1, 0);
    while (!candidates.empty()) {
        const qsizetype k = *candidates.begin();
        const qsizetype q = next[size_t(k)];
        candidates.erase(k);
        candidates.erase(q);
        codeDiff[size_t(ticks[size_t(k)]) + 1] += 1;
        codeDiff[size_t(ticks[size_t(q)])] -= 1;
        flags[size_t(ticks[size_t(k)])] |= kDeletedFlag;
        flags[size_t(ticks[size_t(q)])] |= kDeletedFlag;
        const qsizetype before = prev[size_t(k)];
        const qsizetype after = next[size_t(q)];
        if (after >= 0)
            prev[size_t(after)] = before;
        if (before >= 0) {
            next[size_t(before)] = after;
            candidates.erase(before);
            if (pairs(before))
                candidates.insert(before);
        }
    }
    addFlagBySum(codeDiff, flags, kCodeFlag);
}

// Bold and italic over the characters left after the code step. The stars form maximal
// runs separated by non-empty gaps of other characters, which are never deleted. A bold
// pair takes the last two stars of one run and the first two of the next run, an italic
// pair a run of exactly one star and the first star of the next run; the gap between
// must not start or end with a space. Applying a pair only shortens those two runs (a
// run that empties joins its two gaps), so only the pairs starting at the run before,
// the run itself and the next run need checking again. Ordered sets of the runs where a
// pair starts give the first pair of each kind.
void applyStarPairs(const std::vector<Cls> &cls, std::vector<quint8> &flags)
{
    std::vector<qsizetype> seq; // live characters, as indexes into cls
    seq.reserve(cls.size());
    for (size_t i = 0; i < cls.size(); ++i) {
        if (!(flags[i] & kDeletedFlag))
            seq.push_back(qsizetype(i));
    }
    const qsizetype n = qsizetype(seq.size());
    auto isStar = [&](qsizetype s) { return cls[size_t(seq[size_t(s)])] == Cls::star; };
    auto isSpace = [&](qsizetype s) { return cls[size_t(seq[size_t(s)])] == Cls::space; };

    struct Run
    {
        qsizetype origStart, origEnd, curStart, curEnd;
        qsizetype prev, next;
        qsizetype length() const { return curEnd - curStart + 1; }
    };
    std::vector<Run> runs;
    for (qsizetype s = 0; s < n;) {
        if (!isStar(s)) {
            ++s;
            continue;
        }
        qsizetype e = s;
        while (e + 1 < n && isStar(e + 1))
            ++e;
        const qsizetype index = qsizetype(runs.size());
        runs.push_back(Run{s, e, s, e, index - 1, -1});
        if (index > 0)
            runs[size_t(index) - 1].next = index;
        s = e + 1;
    }
    if (runs.size() < 2)
        return;

    std::vector<bool> alive(runs.size(), true);
    auto gapOk = [&](qsizetype r, qsizetype nx) {
        return !isSpace(runs[size_t(r)].origEnd + 1) && !isSpace(runs[size_t(nx)].origStart - 1);
    };
    auto bold = [&](qsizetype r) {
        const qsizetype nx = runs[size_t(r)].next;
        return nx >= 0 && runs[size_t(r)].length() >= 2 && runs[size_t(nx)].length() >= 2 && gapOk(r, nx);
    };
    auto italic = [&](qsizetype r) {
        const qsizetype nx = runs[size_t(r)].next;
        return nx >= 0 && runs[size_t(r)].length() == 1 && gapOk(r, nx);
    };
    std::set<qsizetype> bolds, italics;
    auto refresh = [&](qsizetype r) {
        if (r < 0)
            return;
        bolds.erase(r);
        italics.erase(r);
        if (!alive[size_t(r)])
            return;
        if (bold(r))
            bolds.insert(r);
        if (italic(r))
            italics.insert(r);
    };
    for (qsizetype r = 0; r < qsizetype(runs.size()); ++r)
        refresh(r);

    std::vector<int> boldDiff(size_t(n) + 1, 0), italicDiff(size_t(n) + 1, 0);
    auto unlink = [&](qsizetype r) {
        Run &run = runs[size_t(r)];
        alive[size_t(r)] = false;
        if (run.prev >= 0)
            runs[size_t(run.prev)].next = run.next;
        if (run.next >= 0)
            runs[size_t(run.next)].prev = run.prev;
    };
    for (;;) {
        qsizetype r;
        qsizetype width;
        std::vector<int> *diff;
        if (!bolds.empty()) {
            r = *bolds.begin();
            width = 2;
            diff = &boldDiff;
        } else if (!italics.empty()) {
            r = *italics.begin();
            width = 1;
            diff = &italicDiff;
        } else {
            break;
        }
        const qsizetype nx = runs[size_t(r)].next;
        const qsizetype before = runs[size_t(r)].prev;
        (*diff)[size_t(runs[size_t(r)].curEnd) + 1] += 1;
        (*diff)[size_t(runs[size_t(nx)].curStart)] -= 1;
        runs[size_t(r)].curEnd -= width;
        runs[size_t(nx)].curStart += width;
        if (runs[size_t(r)].length() <= 0)
            unlink(r);
        if (runs[size_t(nx)].length() <= 0)
            unlink(nx);
        refresh(before);
        refresh(r);
        refresh(nx);
    }

    for (const Run &run : runs) {
        for (qsizetype s = run.origStart; s <= run.origEnd; ++s) {
            if (s < run.curStart || s > run.curEnd)
                flags[size_t(seq[size_t(s)])] |= kDeletedFlag;
        }
    }
    addFlagBySum(boldDiff, flags, kBoldFlag, &seq);
    addFlagBySum(italicDiff, flags, kItalicFlag, &seq);
}

// Marks every pair of one paragraph (no line feed inside) into `unitFlags`, indexed by
// UTF-16 unit from `base`.
void applyParagraph(QStringView text, qsizetype base, std::vector<quint8> &unitFlags)
{
    const QList<qsizetype> starts = Text::graphemeStarts(text);
    const std::vector<Cls> cls = classes(text, starts);
    std::vector<quint8> flags(cls.size(), 0);
    applyCodePairs(cls, flags);
    applyStarPairs(cls, flags);
    for (qsizetype c = 0; c < starts.size(); ++c) {
        if (!flags[size_t(c)])
            continue;
        const qsizetype end = c + 1 < starts.size() ? starts.at(c + 1) : text.size();
        for (qsizetype u = starts.at(c); u < end; ++u)
            unitFlags[size_t(base + u)] |= flags[size_t(c)];
    }
}

void setFlag(MdRun &run, InlineKind kind)
{
    switch (kind) {
    case InlineKind::code: run.code = true; break;
    case InlineKind::bold: run.bold = true; break;
    case InlineKind::italic: run.italic = true; break;
    }
}

} // namespace

QLatin1String inlineKindName(InlineKind kind)
{
    switch (kind) {
    case InlineKind::code: return QLatin1String("code");
    case InlineKind::bold: return QLatin1String("bold");
    case InlineKind::italic: return QLatin1String("italic");
    }
    return QLatin1String();
}

QLatin1String inlineMark(InlineKind kind)
{
    switch (kind) {
    case InlineKind::code: return QLatin1String("`");
    case InlineKind::bold: return QLatin1String("**");
    case InlineKind::italic: return QLatin1String("*");
    }
    return QLatin1String();
}

Characters::Characters(const QString &text)
    : m_text(text), m_starts(Text::graphemeStarts(text))
{
}

QStringView Characters::at(qsizetype index) const
{
    const qsizetype start = m_starts.at(index);
    return QStringView(m_text).mid(start, utf16Start(index + 1) - start);
}

qsizetype Characters::utf16Start(qsizetype index) const
{
    return index < m_starts.size() ? m_starts.at(index) : m_text.size();
}

std::optional<std::pair<qsizetype, qsizetype>> findInline(const Characters &chars, InlineKind kind)
{
    QList<qsizetype> starts;
    starts.reserve(chars.count());
    for (qsizetype i = 0; i < chars.count(); ++i)
        starts.append(chars.utf16Start(i));
    const auto found = findPair(classes(chars.text(), starts), kind);
    if (!found)
        return std::nullopt;
    return std::make_pair(utf16Offset(chars, found->first), utf16Offset(chars, found->second));
}

qsizetype utf16Offset(const Characters &chars, qsizetype count)
{
    return chars.utf16Start(std::clamp<qsizetype>(count, 0, chars.count()));
}

void applyInline(QList<MdRun> &runs)
{
    const QString text = MdRuns::text(runs);
    if (!text.contains(u'*') && !text.contains(u'`')) {
        runs = MdRuns::normalized(runs);
        return;
    }
    std::vector<quint8> unitFlags(size_t(text.size()), 0);
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        applyParagraph(QStringView(text).mid(start, end - start), start, unitFlags);
        start = end + 1;
    }

    QList<MdRun> out;
    out.reserve(runs.size());
    qsizetype offset = 0;
    for (const MdRun &run : std::as_const(runs)) {
        const qsizetype end = offset + run.text.size();
        if (run.card) {
            MdRuns::append(out, run);
            offset = end;
            continue;
        }
        for (qsizetype u = offset; u < end;) {
            const quint8 f = unitFlags[size_t(u)];
            qsizetype v = u + 1;
            while (v < end && unitFlags[size_t(v)] == f)
                ++v;
            if (!(f & kDeletedFlag)) {
                MdRun part = run;
                part.text = text.mid(u, v - u);
                part.code = part.code || (f & kCodeFlag);
                part.bold = part.bold || (f & kBoldFlag);
                part.italic = part.italic || (f & kItalicFlag);
                MdRuns::append(out, std::move(part));
            }
            u = v;
        }
        offset = end;
    }
    runs = std::move(out);
}

std::optional<InlineMatch> firstInlineMatch(const QString &text, TextRange range)
{
    const qsizetype start = std::clamp<qsizetype>(range.start, 0, text.size());
    const qsizetype end = std::clamp<qsizetype>(range.end(), start, text.size());
    const Characters chars(text.mid(start, end - start));
    for (InlineKind kind : kInlineKinds) {
        const auto found = findInline(chars, kind);
        if (!found)
            continue;
        const qsizetype mark = inlineMark(kind).size();
        const qsizetype open = start + found->first;
        const qsizetype close = start + found->second - mark;
        return InlineMatch{kind, {open, mark}, {close, mark}, {open + mark, close - open - mark}};
    }
    return std::nullopt;
}

InlineHit applyInlineMatch(QList<MdRun> &runs, const InlineMatch &match)
{
    applyMarkOverRange(runs, match.kind, match.innerRange);
    MdRuns::remove(runs, match.closeRange);
    MdRuns::remove(runs, match.openRange);
    return InlineHit{match.openRange, match.closeRange};
}

void applyMarkOverRange(QList<MdRun> &runs, InlineKind kind, TextRange range)
{
    MdRuns::restyle(runs, range, [kind](MdRun &run) { setFlag(run, kind); });
}

} // namespace MarkdownAppKit
