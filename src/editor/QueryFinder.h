#pragma once

#include <QStringView>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <QtAlgorithms>

#include <algorithm>

#include <vector>

// Finds a query case-insensitively, match for match as QStringView::indexOf with
// Qt::CaseInsensitive does, but faster: the places where the query's first two units could
// start (units folding like them) are picked out sixteen at a time, and only there is the
// rest compared. A query with surrogates (whose folding depends on the pair) is left to Qt.
//
// The finder views the query it was made with, which must outlive it.
class QueryFinder
{
public:
    explicit QueryFinder(QStringView query);

    // Makes the case-folding table (a quarter megabyte, made once) now.
    static void warmUp();

    // The first match at or after `from`; -1 when there is none.
    qsizetype indexIn(QStringView text, qsizetype from) const;

    // Calls `found(start)` for each match from `from` on as indexIn finds them one after the
    // other, each search going on `step` after the last match, until `found` answers false
    // or the text ends. One pass: the sixteen places a block holds are all looked at before
    // the next block is read, however many matches it holds.
    template<typename Found>
    void forEach(QStringView text, qsizetype from, qsizetype step, Found &&found) const
    {
        const qsizetype length = m_query.size();
        if (!m_simple) {
            for (qsizetype at = indexIn(text, from); at >= 0; at = indexIn(text, at + step)) {
                if (!found(at))
                    return;
            }
            return;
        }
        if (from < 0 || length == 0)
            return;
        const char16_t *units = text.utf16();
        const qsizetype last = text.size() - length; // the last possible start
        qsizetype at = from;
        qsizetype next = from; // no match may start before this
        for (; at + kBlock + 1 <= text.size() && at + kBlock - 1 <= last; at += kBlock) {
            quint32 starts = startsIn(units + at);
            if (next > at)
                starts &= next - at >= kBlock ? 0u : ~((1u << (next - at)) - 1u);
            while (starts != 0) {
                const qsizetype start = at + qCountTrailingZeroBits(starts);
                starts &= starts - 1;
                if (start < next || !restMatches(units + start))
                    continue;
                if (!found(start))
                    return;
                next = start + step;
                if (next - at < kBlock)
                    starts &= ~((1u << (next - at)) - 1u);
                else
                    starts = 0;
            }
        }
        for (at = std::max(at, next); at <= last;) {
            if (restMatches(units + at) && fold(units[at]) == m_folded[0]) {
                if (!found(at))
                    return;
                at += step;
            } else {
                ++at;
            }
        }
    }

private:
    static constexpr qsizetype kBlock = 16;

    char16_t fold(char16_t unit) const { return m_fold[unit]; }
    quint32 startsIn(const char16_t *block) const;
    static quint32 unitsLike(const std::vector<char16_t> &wanted, const char16_t *block);
    bool restMatches(const char16_t *at) const;

    const char16_t *m_fold = nullptr;
    QStringView m_query;
    bool m_simple = false;
    std::vector<char16_t> m_folded;
    std::vector<char16_t> m_first;
    std::vector<char16_t> m_second;
};

// Bit i set: the unit at block[i] folds like the query's first unit and (for a longer
// query) the one after it like the second. Reads block[0 .. 16].
inline quint32 QueryFinder::startsIn(const char16_t *block) const
{
    quint32 starts = unitsLike(m_first, block);
    if (starts != 0 && !m_second.empty())
        starts &= unitsLike(m_second, block + 1);
    return starts;
}

// Bit i set: block[i] is one of `wanted`, for i in 0 ..< 16.
inline quint32 QueryFinder::unitsLike(const std::vector<char16_t> &wanted, const char16_t *block)
{
#if defined(__SSE2__)
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 8));
    __m128i lowHits = _mm_setzero_si128();
    __m128i highHits = _mm_setzero_si128();
    for (const char16_t unit : wanted) {
        const __m128i w = _mm_set1_epi16(short(unit));
        lowHits = _mm_or_si128(lowHits, _mm_cmpeq_epi16(low, w));
        highHits = _mm_or_si128(highHits, _mm_cmpeq_epi16(high, w));
    }
    // One bit per unit: pack the 16-bit lanes' all-ones or zero into bytes.
    return quint32(_mm_movemask_epi8(_mm_packs_epi16(lowHits, highHits)));
#else
    quint32 bits = 0;
    for (int i = 0; i < kBlock; ++i) {
        if (std::find(wanted.begin(), wanted.end(), block[i]) != wanted.end())
            bits |= 1u << i;
    }
    return bits;
#endif
}

// Whether the units from `at` on fold like the query from its second unit on (the first
// is checked by the caller).
inline bool QueryFinder::restMatches(const char16_t *at) const
{
    for (size_t i = 1; i < m_folded.size(); ++i) {
        if (fold(at[i]) != m_folded[i])
            return false;
    }
    return true;
}
