#include "markdown/InlineMarks.h"

#include "foundation/Text.h"
#include "markdown/LinePrefix.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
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
static_assert(kCodeFlag == kMarkCode && kBoldFlag == kMarkBold && kItalicFlag == kMarkItalic
              && kDeletedFlag == kMarkDeleted);

// A run of stars in the star step.
struct StarRun
{
    qsizetype origStart, origEnd, curStart, curEnd;
    qsizetype prev, next;
    qsizetype length() const { return curEnd - curStart + 1; }
};

// Working memory of the conversion, kept per thread between calls: the reader converts
// line after line, and fresh vectors for every line would cost more than the search.
struct Scratch
{
    std::vector<Cls> cls;
    std::vector<qsizetype> elementStart;
    std::vector<quint8> flags, unitFlags;
    std::vector<qsizetype> ticks, nextOther, prevOther, prev, next, seq, heap, boldHeap, italicHeap;
    std::vector<int> diff, boldDiff, italicDiff;
    std::vector<StarRun> runs;
    std::vector<char> alive;
    std::vector<qsizetype> lineTicks, lineStars;
    std::vector<quint8> checkFlags;
    std::vector<qsizetype> stretchEnds;

    // After a very long text, the memory goes back.
    void release()
    {
        if (unitFlags.capacity() > (1u << 18))
            *this = Scratch{};
    }
};

Scratch &scratch()
{
    thread_local Scratch instance;
    return instance;
}

// A min-heap of indexes with lazy deletion: entries that went stale are skipped when
// they come to the top, so the smallest valid entry is always found.
void heapPush(std::vector<qsizetype> &heap, qsizetype value)
{
    heap.push_back(value);
    std::push_heap(heap.begin(), heap.end(), std::greater<>());
}

qsizetype heapPop(std::vector<qsizetype> &heap)
{
    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
    const qsizetype value = heap.back();
    heap.pop_back();
    return value;
}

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
void applyCodePairs(const std::vector<Cls> &cls, std::vector<quint8> &flags, Scratch &work)
{
    const qsizetype m = qsizetype(cls.size());
    std::vector<qsizetype> &ticks = work.ticks;
    ticks.clear();
    for (qsizetype i = 0; i < m; ++i) {
        if (cls[size_t(i)] == Cls::backtick)
            ticks.push_back(i);
    }
    const qsizetype count = qsizetype(ticks.size());
    if (count < 2)
        return;
    // Backticks are the only characters deleted here, so the first live character after
    // a backtick is the next non-backtick one.
    std::vector<qsizetype> &nextOther = work.nextOther;
    std::vector<qsizetype> &prevOther = work.prevOther;
    nextOther.assign(size_t(m) + 1, m);
    prevOther.assign(size_t(m), -1);
    for (qsizetype i = m - 1; i >= 0; --i)
        nextOther[size_t(i)] = cls[size_t(i)] != Cls::backtick ? i : nextOther[size_t(i) + 1];
    for (qsizetype i = 0; i < m; ++i)
        prevOther[size_t(i)] = cls[size_t(i)] != Cls::backtick ? i : (i > 0 ? prevOther[size_t(i) - 1] : -1);

    std::vector<qsizetype> &prev = work.prev;
    std::vector<qsizetype> &next = work.next;
    prev.resize(size_t(count));
    next.resize(size_t(count));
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

    std::vector<qsizetype> &candidates = work.heap;
    candidates.clear();
    for (qsizetype k = 0; k + 1 < count; ++k) {
        if (pairs(k))
            heapPush(candidates, k);
    }
    std::vector<int> &codeDiff = work.diff;
    codeDiff.assign(size_t(m) + 1, 0);
    bool applied = false;
    while (!candidates.empty()) {
        const qsizetype k = heapPop(candidates);
        if ((flags[size_t(ticks[size_t(k)])] & kDeletedFlag) || !pairs(k))
            continue;
        const qsizetype q = next[size_t(k)];
        applied = true;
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
            if (pairs(before))
                heapPush(candidates, before);
        }
    }
    if (applied)
        addFlagBySum(codeDiff, flags, kCodeFlag);
}

// Bold and italic over the characters left after the code step; stars inside a code span
// count as other characters. The stars form maximal
// runs separated by non-empty gaps of other characters, which are never deleted. A bold
// pair takes the last two stars of one run and the first two of the next run, an italic
// pair a run of exactly one star and the first star of the next run; the gap between
// must not start or end with a space. Applying a pair only shortens those two runs (a
// run that empties joins its two gaps), so only the pairs starting at the run before,
// the run itself and the next run need checking again. Min-heaps of the runs where a
// pair starts give the first pair of each kind.
void applyStarPairs(const std::vector<Cls> &cls, std::vector<quint8> &flags, Scratch &work)
{
    std::vector<qsizetype> &seq = work.seq; // live characters, as indexes into cls
    seq.clear();
    for (size_t i = 0; i < cls.size(); ++i) {
        if (!(flags[i] & kDeletedFlag))
            seq.push_back(qsizetype(i));
    }
    const qsizetype n = qsizetype(seq.size());
    // A star inside a code span is code text, never a mark: the writer puts bold and
    // italic outside the backticks, so a star it writes inside them is literal.
    auto isStar = [&](qsizetype s) {
        const size_t at = size_t(seq[size_t(s)]);
        return cls[at] == Cls::star && !(flags[at] & kCodeFlag);
    };
    auto isSpace = [&](qsizetype s) { return cls[size_t(seq[size_t(s)])] == Cls::space; };

    std::vector<StarRun> &runs = work.runs;
    runs.clear();
    for (qsizetype s = 0; s < n;) {
        if (!isStar(s)) {
            ++s;
            continue;
        }
        qsizetype e = s;
        while (e + 1 < n && isStar(e + 1))
            ++e;
        const qsizetype index = qsizetype(runs.size());
        runs.push_back(StarRun{s, e, s, e, index - 1, -1});
        if (index > 0)
            runs[size_t(index) - 1].next = index;
        s = e + 1;
    }
    if (runs.size() < 2)
        return;

    std::vector<char> &alive = work.alive;
    alive.assign(runs.size(), 1);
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
    std::vector<qsizetype> &bolds = work.boldHeap;
    std::vector<qsizetype> &italics = work.italicHeap;
    bolds.clear();
    italics.clear();
    auto refresh = [&](qsizetype r) {
        if (r < 0 || !alive[size_t(r)])
            return;
        if (bold(r))
            heapPush(bolds, r);
        if (italic(r))
            heapPush(italics, r);
    };
    // Drops stale entries from the top of a heap; true when a valid one is left.
    auto settle = [&](std::vector<qsizetype> &heap, auto valid) {
        while (!heap.empty() && !(alive[size_t(heap.front())] && valid(heap.front())))
            heapPop(heap);
        return !heap.empty();
    };
    for (qsizetype r = 0; r < qsizetype(runs.size()); ++r)
        refresh(r);

    std::vector<int> &boldDiff = work.boldDiff;
    std::vector<int> &italicDiff = work.italicDiff;
    boldDiff.assign(size_t(n) + 1, 0);
    italicDiff.assign(size_t(n) + 1, 0);
    bool anyBold = false;
    bool anyItalic = false;
    auto unlink = [&](qsizetype r) {
        StarRun &run = runs[size_t(r)];
        alive[size_t(r)] = 0;
        if (run.prev >= 0)
            runs[size_t(run.prev)].next = run.next;
        if (run.next >= 0)
            runs[size_t(run.next)].prev = run.prev;
    };
    for (;;) {
        qsizetype r;
        qsizetype width;
        std::vector<int> *diff;
        if (settle(bolds, bold)) {
            r = heapPop(bolds);
            width = 2;
            diff = &boldDiff;
            anyBold = true;
        } else if (settle(italics, italic)) {
            r = heapPop(italics);
            width = 1;
            diff = &italicDiff;
            anyItalic = true;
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

    for (const StarRun &run : runs) {
        for (qsizetype s = run.origStart; s <= run.origEnd; ++s) {
            if (s < run.curStart || s > run.curEnd)
                flags[size_t(seq[size_t(s)])] |= kDeletedFlag;
        }
    }
    if (anyBold)
        addFlagBySum(boldDiff, flags, kBoldFlag, &seq);
    if (anyItalic)
        addFlagBySum(italicDiff, flags, kItalicFlag, &seq);
}

// True when a paragraph holds only characters whose clusters the mark rules can see unit
// by unit: nothing from U+0300 to U+2FFF (combining marks, joiners, and the scripts whose
// clusters the boundary finder shapes by their context, such as the Indic ones) and no
// surrogate pair. Latin, kana, kanji, Hangul syllables and full-width forms pass.
bool isUnitReadable(QStringView text)
{
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x300 && u < 0x3000) || QChar::isSurrogate(u);
    });
}

// In such a paragraph, true when the mark or space at `u` is a character of its own:
// only an extending character after it (U+3099, U+FF9E, ...) can join it.
bool standsAlone(QStringView text, qsizetype u)
{
    return u + 1 >= text.size() || text.at(u + 1).unicode() < 0x300 || LinePrefix::isBoundary(text, u + 1);
}

// The units among the eight at `at` that the simple line's scan must look at, one bit
// each (bit i for at[i]): "*", "`", " ", a line feed, anything from U+0300 to U+2FFF, and
// surrogates. Every other unit is "other" text that the scan passes over.
inline unsigned notableUnitsIn8(const char16_t *at)
{
#if defined(__SSE2__)
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i zero = _mm_setzero_si128();
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(short(u'*'))),
                                             _mm_cmpeq_epi16(units, _mm_set1_epi16(short(u'`')))),
                                _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(short(u' '))),
                                             _mm_cmpeq_epi16(units, _mm_set1_epi16(short(u'\n')))));
    // A unit u lies in [low, low + span] when u - low, taken as unsigned, minus span
    // (saturating at zero) is zero.
    const auto within = [&](char16_t low, char16_t span) {
        const __m128i shifted = _mm_sub_epi16(units, _mm_set1_epi16(short(low)));
        return _mm_cmpeq_epi16(_mm_subs_epu16(shifted, _mm_set1_epi16(short(span))), zero);
    };
    hits = _mm_or_si128(hits, _mm_or_si128(within(0x300, 0x3000 - 0x300 - 1), within(0xD800, 0x7FF)));
    return unsigned(_mm_movemask_epi8(_mm_packs_epi16(hits, zero)));
#else
    unsigned bits = 0;
    for (int i = 0; i < 8; ++i) {
        const char16_t c = at[i];
        const bool notable = c == u'*' || c == u'`' || c == u' ' || c == u'\n' || (c >= 0x300 && c < 0x3000)
            || QChar::isSurrogate(c);
        bits |= unsigned(notable) << i;
    }
    return bits;
#endif
}

// Marks every pair of one paragraph (no line feed inside) into `unitFlags`, indexed by
// UTF-16 unit from `base`.
//
// The rules see characters, but only whether a character is exactly "*", "`" or " "
// matters to them: every other character is "other", and cutting an "other" character
// into several units changes no rule's outcome (an inner text is non-empty either way,
// and a neighbour is "*" or not either way). So a paragraph of common text is classified
// unit by unit, a mark or space counting only where it is a character of its own ("*"
// followed by U+3099 is no mark). Other text is cut into characters by the boundary
// finder. Deleting marks never joins a mark to a neighbour: a mark that stands alone has
// no extending character after it and no prepended one before it.
//
// By the same argument a stretch of "other" characters may as well be one: the steps
// below run over the paragraph's elements, each a mark, a space or a maximal stretch of
// other characters, and every unit of an element takes the element's flags. Marks are
// few in a line of prose, so the steps cost little more than the one pass that finds
// the elements.
// The common line without the general steps: when every mark and space is a character
// of its own, the backticks pair off in order (first with second, third with fourth, ...)
// and so do the runs of stars (two runs of one star each, or of two each), each pair
// accepted by the rules, and no star touches a backtick, then taking the first pair and
// starting over gives exactly those pairs: the first pair of each kind is always the
// leftmost of the order, applying it empties both of its runs, and no other pair crosses
// it. Marks `unitFlags` (from `base`) and answers true; answers false, having marked
// nothing, for any other line (three stars in a row, a refused pair, a lone star between
// pairs, combining marks), which then takes the general steps.
bool applySimpleLine(QStringView text, qsizetype base, std::vector<quint8> &unitFlags, Scratch &work)
{
    const char16_t *const at = text.utf16();
    const qsizetype n = text.size();
    std::vector<qsizetype> &ticks = work.lineTicks;
    std::vector<qsizetype> &stars = work.lineStars;
    ticks.clear();
    stars.clear();
    // False for a unit that sends the line to the general steps.
    const auto scan = [&](qsizetype u) {
        const char16_t c = at[u];
        if (c < 0x300) {
            if (c != u'*' && c != u'`' && c != u' ')
                return c != u'\n';
            // A mark or space that an extending character joins is no mark.
            if (u + 1 < n && !LinePrefix::standsAloneAnywhere(at[u + 1]))
                return false;
            if (c == u'*')
                stars.push_back(u);
            else if (c == u'`')
                ticks.push_back(u);
            return true;
        }
        return c >= 0x3000 && !QChar::isSurrogate(c);
    };
    // Eight units at a time, looking only at the notable ones; then one by one.
    qsizetype u = 0;
    for (; n - u >= 8; u += 8) {
        for (unsigned notable = notableUnitsIn8(at + u); notable != 0; notable &= notable - 1) {
            if (!scan(u + std::countr_zero(notable)))
                return false;
        }
    }
    for (; u < n; ++u) {
        if (!scan(u))
            return false;
    }
    const size_t tickPairs = ticks.size() / 2;
    for (size_t k = 0; k < tickPairs; ++k) {
        const qsizetype open = ticks[2 * k];
        const qsizetype close = ticks[2 * k + 1];
        if (close == open + 1 || at[open + 1] == u' ' || at[close - 1] == u' ')
            return false;
    }
    // The stars outside the code spans, as runs [first, last].
    std::vector<qsizetype> &runs = stars;
    size_t keep = 0;
    size_t pair = 0;
    for (const qsizetype s : stars) {
        if ((s > 0 && at[s - 1] == u'`') || (s + 1 < n && at[s + 1] == u'`'))
            return false;
        while (pair < tickPairs && ticks[2 * pair + 1] < s)
            ++pair;
        if (pair < tickPairs && ticks[2 * pair] < s)
            continue; // code text
        runs[keep++] = s;
    }
    runs.resize(keep);
    // Runs as (first, length); pairs of runs in order.
    qsizetype pending = -1;
    qsizetype pendingLength = 0;
    auto markRange = [&](qsizetype from, qsizetype to, quint8 flag) {
        for (qsizetype u = from; u < to; ++u)
            unitFlags[size_t(base + u)] |= flag;
    };
    // Applies nothing until every pair is known to be accepted, so a refusal leaves the
    // flags untouched.
    for (int pass = 0; pass < 2; ++pass) {
        const bool apply = pass == 1;
        pending = -1;
        for (size_t i = 0; i < runs.size();) {
            size_t j = i + 1;
            while (j < runs.size() && runs[j] == runs[j - 1] + 1)
                ++j;
            const qsizetype first = runs[i];
            const qsizetype length = qsizetype(j - i);
            if (length > 2)
                return false;
            if (pending < 0) {
                pending = first;
                pendingLength = length;
            } else {
                const qsizetype innerStart = pending + pendingLength;
                if (length != pendingLength || at[innerStart] == u' ' || at[first - 1] == u' ')
                    return false;
                if (apply) {
                    markRange(pending, innerStart, kDeletedFlag);
                    markRange(innerStart, first, length == 2 ? kBoldFlag : kItalicFlag);
                    markRange(first, first + length, kDeletedFlag);
                }
                pending = -1;
            }
            i = j;
        }
    }
    for (size_t k = 0; k < tickPairs; ++k) {
        const qsizetype open = ticks[2 * k];
        const qsizetype close = ticks[2 * k + 1];
        // A deleted backtick inside a bold or italic span takes none of its flag.
        unitFlags[size_t(base + open)] = kDeletedFlag;
        markRange(open + 1, close, kCodeFlag);
        unitFlags[size_t(base + close)] = kDeletedFlag;
    }
    return true;
}

void applyGeneralParagraph(QStringView text, qsizetype base, std::vector<quint8> &unitFlags, Scratch &work);

void applyParagraph(QStringView text, qsizetype base, std::vector<quint8> &unitFlags, Scratch &work)
{
#ifdef QT_NO_DEBUG
    if (applySimpleLine(text, base, unitFlags, work))
        return;
#else
    // Debug builds (the tests and the fuzz corpus) check the shortcut against the steps.
    std::vector<quint8> shortcut(size_t(text.size()), 0);
    if (applySimpleLine(text, 0, shortcut, work)) {
        std::vector<quint8> general(size_t(text.size()), 0);
        applyGeneralParagraph(text, 0, general, work);
        Q_ASSERT(shortcut == general);
    }
#endif
    applyGeneralParagraph(text, base, unitFlags, work);
}

void applyGeneralParagraph(QStringView text, qsizetype base, std::vector<quint8> &unitFlags, Scratch &work)
{
    std::vector<Cls> &cls = work.cls;
    std::vector<qsizetype> &elementStart = work.elementStart;
    cls.clear();
    elementStart.clear();
    qsizetype ticks = 0;
    qsizetype stars = 0;
    // Appends the character of class `c` starting at unit `u`.
    auto add = [&](Cls c, qsizetype u) {
        if (c == Cls::other && !cls.empty() && cls.back() == Cls::other)
            return;
        cls.push_back(c);
        elementStart.push_back(u);
        ticks += c == Cls::backtick;
        stars += c == Cls::star;
    };
    if (isUnitReadable(text)) {
        const qsizetype n = text.size();
        auto plain = [&](qsizetype u) {
            const char16_t c = text.at(u).unicode();
            return c != u'*' && c != u'`' && c != u' ';
        };
        for (qsizetype u = 0; u < n;) {
            if (plain(u)) {
                // A whole stretch of other characters is one element.
                add(Cls::other, u);
                while (++u < n && plain(u)) {
                }
                continue;
            }
            add(standsAlone(text, u) ? classify(text.mid(u, 1)) : Cls::other, u);
            ++u;
        }
    } else {
        const QList<qsizetype> starts = Text::graphemeStarts(text);
        for (qsizetype i = 0; i < starts.size(); ++i) {
            const qsizetype end = i + 1 < starts.size() ? starts.at(i + 1) : text.size();
            add(classify(text.mid(starts.at(i), end - starts.at(i))), starts.at(i));
        }
    }
    // A step without two of its mark characters has no pair to find.
    if (ticks < 2 && stars < 2)
        return;
    std::vector<quint8> &flags = work.flags;
    flags.assign(cls.size(), 0);
    if (ticks >= 2)
        applyCodePairs(cls, flags, work);
    if (stars >= 2)
        applyStarPairs(cls, flags, work);
    for (size_t k = 0; k < cls.size(); ++k) {
        if (!flags[k])
            continue;
        const qsizetype end = k + 1 < cls.size() ? elementStart[k + 1] : text.size();
        for (qsizetype u = elementStart[k]; u < end; ++u)
            unitFlags[size_t(base + u)] |= flags[k];
    }
}

// No empty run and no two neighbours with the same marks.
bool isCoalesced(const QList<MdRun> &runs)
{
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (runs.at(i).text.isEmpty() || (i > 0 && runs.at(i - 1).sameFormat(runs.at(i))))
            return false;
    }
    return true;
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
    const bool hasMarks = std::any_of(runs.cbegin(), runs.cend(), [](const MdRun &run) {
        return std::any_of(run.text.cbegin(), run.text.cend(), [](QChar c) { return c == u'*' || c == u'`'; });
    });
    if (!hasMarks) {
        if (!isCoalesced(runs))
            runs = MdRuns::normalized(runs);
        return;
    }
    const QString text = runs.size() == 1 ? runs.first().text : MdRuns::text(runs);
    Scratch &work = scratch();
    std::vector<quint8> &unitFlags = work.unitFlags;
    unitFlags.assign(size_t(text.size()), 0);
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        applyParagraph(QStringView(text).mid(start, end - start), start, unitFlags, work);
        start = end + 1;
    }

    // Sized exactly, since the list stays in the document: runs are cut only where the
    // flags change.
    qsizetype pieces = runs.size();
    for (size_t u = 1; u < unitFlags.size(); ++u)
        pieces += unitFlags[u] != unitFlags[u - 1];
    QList<MdRun> out;
    out.reserve(pieces);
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
    work.release();
}

namespace {

// MdRuns::append for a run with text, in place: a run whose marks differ from the last
// one's (nearly every run a line gives) is added without a call.
inline void appendRun(QList<MdRun> &out, MdRun &&run)
{
    if (run.text.isEmpty())
        return;
    if (out.isEmpty() || !out.constLast().sameFormat(run))
        out.append(std::move(run));
    else
        MdRuns::append(out, std::move(run));
}

} // namespace

void appendInline(QList<MdRun> &out, QStringView text, const MdRun &base, const MdRun *first, PieceBuffer *pieces)
{
    auto piece = [&](QStringView part, quint8 f) {
        MdRun run = base;
        run.text = pieces ? pieces->piece(part) : part.toString();
        run.code = run.code || (f & kCodeFlag);
        run.bold = run.bold || (f & kBoldFlag);
        run.italic = run.italic || (f & kItalicFlag);
        appendRun(out, std::move(run));
    };
    const qsizetype front = first ? 1 : 0;
    if (text.isEmpty()) {
        if (first)
            MdRuns::append(out, *first);
        return;
    }
    if (!hasMarkCharacter(text)) {
        out.reserve(out.size() + front + 1);
        if (first)
            MdRuns::append(out, *first);
        piece(text, 0);
        return;
    }
    Scratch &work = scratch();
    std::vector<quint8> &unitFlags = work.unitFlags;
    unitFlags.assign(size_t(text.size()), 0);
    applyParagraph(text, 0, unitFlags, work);
    // The stretches of equal flags in one pass, eight flags compared at a time.
    const quint8 *const flags = unitFlags.data();
    const qsizetype n = text.size();
    std::vector<qsizetype> &ends = work.stretchEnds;
    ends.clear();
    qsizetype kept = 0;
    for (qsizetype u = 0; u < n;) {
        const quint8 f = flags[u];
        const quint64 same = 0x0101010101010101ull * f;
        qsizetype v = u + 1;
        for (; n - v >= 8; v += 8) {
            quint64 eight;
            std::memcpy(&eight, flags + v, sizeof eight);
            if (const quint64 differ = eight ^ same) {
                // The first differing flag is the lowest-addressed byte that differs.
                v += (std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                                   : std::countl_zero(differ))
                    / 8;
                break;
            }
        }
        while (v < n && flags[v] == f)
            ++v;
        ends.push_back(v);
        kept += !(f & kDeletedFlag);
        u = v;
    }
    // Sized exactly, since the list stays in the document.
    out.reserve(out.size() + front + kept);
    if (first)
        MdRuns::append(out, *first);
    qsizetype u = 0;
    for (const qsizetype v : ends) {
        const quint8 f = flags[u];
        if (!(f & kDeletedFlag))
            piece(text.mid(u, v - u), f);
        u = v;
    }
    work.release();
}

void inlineFlags(QStringView text, std::vector<quint8> &flags)
{
    flags.assign(size_t(text.size()), 0);
    if (!hasMarkCharacter(text))
        return;
    Scratch &work = scratch();
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        applyParagraph(text.mid(start, end - start), start, flags, work);
        start = end + 1;
    }
    work.release();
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
