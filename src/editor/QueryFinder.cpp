#include "editor/QueryFinder.h"

#include <QChar>
#include <QtAlgorithms>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <memory>

namespace {

// Simple case folding of every UTF-16 unit, as QString's case-insensitive search folds a
// unit outside a surrogate pair (surrogates stay as they are), and for each unit the next
// one folding alike: following `next` from a folded unit visits every unit folding to it.
struct FoldTable
{
    std::array<char16_t, 0x10000> fold{};
    std::array<char16_t, 0x10000> next{};
};

const FoldTable &foldTable()
{
    // Made once, on the heap: it is a quarter megabyte.
    static const std::unique_ptr<const FoldTable> table = [] {
        auto t = std::make_unique<FoldTable>();
        for (char32_t unit = 0; unit < 0x10000; ++unit)
            t->fold[unit] = QChar::isSurrogate(unit) ? char16_t(unit) : char16_t(QChar::toCaseFolded(unit));
        // Link the units of each fold into a ring, in ascending order.
        std::vector<qint32> first(0x10000, -1);
        std::vector<qint32> last(0x10000, -1);
        for (char32_t unit = 0; unit < 0x10000; ++unit) {
            const char16_t folded = t->fold[unit];
            if (last[folded] >= 0)
                t->next[size_t(last[folded])] = char16_t(unit);
            else
                first[folded] = qint32(unit);
            last[folded] = qint32(unit);
        }
        for (char32_t folded = 0; folded < 0x10000; ++folded) {
            if (last[folded] >= 0)
                t->next[size_t(last[folded])] = char16_t(first[folded]);
        }
        return t;
    }();
    return *table;
}

// Every unit folding to `folded`.
std::vector<char16_t> unitsFoldingTo(char16_t folded)
{
    const FoldTable &table = foldTable();
    std::vector<char16_t> units;
    if (table.fold[folded] != folded) {
        // Folding a folded unit changes nothing in Unicode's tables; should one ever not,
        // a full look keeps the answer right.
        for (char32_t unit = 0; unit < 0x10000; ++unit) {
            if (table.fold[unit] == folded)
                units.push_back(char16_t(unit));
        }
        return units;
    }
    char16_t unit = folded;
    do {
        units.push_back(unit);
        unit = table.next[unit];
    } while (unit != folded);
    return units;
}

} // namespace

void QueryFinder::warmUp()
{
    foldTable();
}

QueryFinder::QueryFinder(QStringView query)
    : m_fold(foldTable().fold.data())
    , m_query(query)
{
    m_simple = !query.isEmpty();
    for (const QChar c : query)
        m_simple = m_simple && !c.isSurrogate();
    if (!m_simple)
        return;
    m_folded.reserve(size_t(query.size()));
    for (const QChar c : query)
        m_folded.push_back(fold(c.unicode()));
    // The units folding like the query's first and second ones; a few at most.
    m_first = unitsFoldingTo(m_folded[0]);
    if (m_folded.size() > 1)
        m_second = unitsFoldingTo(m_folded[1]);
}

qsizetype QueryFinder::indexIn(QStringView text, qsizetype from) const
{
    const qsizetype length = m_query.size();
    if (from < 0 || length == 0 || from + length > text.size())
        return -1;
    if (!m_simple)
        return text.indexOf(m_query, from, Qt::CaseInsensitive);
    const char16_t *units = text.utf16();
    const qsizetype last = text.size() - length; // the last possible start
    qsizetype at = from;
    // Blocks of 16 starts whose second units lie inside the text too.
    for (; at + kBlock + 1 <= text.size() && at + kBlock - 1 <= last; at += kBlock) {
        for (quint32 starts = startsIn(units + at); starts != 0; starts &= starts - 1) {
            const qsizetype start = at + qCountTrailingZeroBits(starts);
            if (restMatches(units + start))
                return start;
        }
    }
    for (; at <= last; ++at) {
        if (restMatches(units + at) && fold(units[at]) == m_folded[0])
            return at;
    }
    return -1;
}

// Bit i set: the unit at block[i] folds like the query's first unit and (for a longer
// query) the one after it like the second. Reads block[0 .. 16].
quint32 QueryFinder::startsIn(const char16_t *block) const
{
    quint32 starts = unitsLike(m_first, block);
    if (starts != 0 && !m_second.empty())
        starts &= unitsLike(m_second, block + 1);
    return starts;
}

// Bit i set: block[i] is one of `wanted`, for i in 0 ..< 16.
quint32 QueryFinder::unitsLike(const std::vector<char16_t> &wanted, const char16_t *block)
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
bool QueryFinder::restMatches(const char16_t *at) const
{
    for (size_t i = 1; i < m_folded.size(); ++i) {
        if (fold(at[i]) != m_folded[i])
            return false;
    }
    return true;
}
