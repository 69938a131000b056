#include "editor/SearchHitList.h"

#include "editor/QueryFinder.h"

#include <algorithm>

SearchHitList::SearchHitList() = default;
SearchHitList::SearchHitList(SearchHitList &&) noexcept = default;
SearchHitList &SearchHitList::operator=(SearchHitList &&) noexcept = default;
SearchHitList::~SearchHitList() = default;

SearchHitList::SearchHitList(const QString &query, const SearchIndex &index)
    : m_query(query)
    , m_index(&index)
{
    if (m_query.isEmpty())
        return;
    m_finder = std::make_unique<QueryFinder>(m_query);
    m_step = std::max<qsizetype>(m_query.size(), 1);
    m_cardHits = EditorSearch::cardHits(m_query, index);
    m_textBeforeCard.reserve(size_t(m_cardHits.size()));

    // One pass over the text: the count, every 256th place, and where the card hits fall
    // among the text hits (a card hit after the text hits before its location).
    const QStringView text = index.text;
    qsizetype count = 0;
    qsizetype nextCard = 0;
    m_finder->forEach(text, 0, m_step, [&](qsizetype at) {
        if (count % kStride == 0)
            m_kept.push_back(at);
        for (; nextCard < m_cardHits.size() && m_cardHits[nextCard].location < at; ++nextCard)
            m_textBeforeCard.push_back(count);
        ++count;
        return true;
    });
    for (; nextCard < m_cardHits.size(); ++nextCard)
        m_textBeforeCard.push_back(count);
    m_textCount = count;
}

qsizetype SearchHitList::textHitOffset(qsizetype n) const
{
    qsizetype skip = n % kStride;
    qsizetype offset = -1;
    m_finder->forEach(m_index->text, m_kept[size_t(n / kStride)], m_step, [&](qsizetype at) {
        if (skip-- > 0)
            return true;
        offset = at;
        return false;
    });
    return offset;
}

qsizetype SearchHitList::textHitsBefore(qsizetype i) const
{
    // Card hit j is hit m_textBeforeCard[j] + j; the card hits before hit i are those
    // whose number is below i.
    qsizetype low = 0;
    qsizetype high = qsizetype(m_textBeforeCard.size());
    while (low < high) {
        const qsizetype mid = (low + high) / 2;
        if (m_textBeforeCard[size_t(mid)] + mid < i)
            low = mid + 1;
        else
            high = mid;
    }
    return i - low;
}

RawSearchHit SearchHitList::at(qsizetype i) const
{
    if (i < 0 || i >= size())
        return {};
    const qsizetype textHits = textHitsBefore(i);
    const qsizetype cardHit = i - textHits;
    if (cardHit < m_cardHits.size() && m_textBeforeCard[size_t(cardHit)] + cardHit == i)
        return m_cardHits[cardHit];
    return RawSearchHit{textHitOffset(textHits), m_query.size(), true, -1, 0};
}

QList<TextRange> SearchHitList::textHitsIn(qsizetype from, qsizetype to, qsizetype *first) const
{
    QList<TextRange> ranges;
    if (first)
        *first = 0;
    if (m_textCount == 0 || to <= from)
        return ranges;
    // The last kept place at or before `from`, then on to `from`: the search goes exactly
    // as the full one did, also for a query whose matches could overlap.
    const auto after = std::upper_bound(m_kept.cbegin(), m_kept.cend(), from);
    qsizetype n = after == m_kept.cbegin() ? 0 : qsizetype(after - m_kept.cbegin() - 1) * kStride;
    qsizetype firstIn = -1;
    m_finder->forEach(m_index->text, m_kept[size_t(n / kStride)], m_step, [&](qsizetype at) {
        if (at >= to)
            return false;
        if (at < from) {
            ++n;
            return true;
        }
        if (firstIn < 0)
            firstIn = n;
        ranges.append(TextRange{at, m_query.size()});
        return true;
    });
    if (first)
        *first = firstIn >= 0 ? firstIn : n;
    return ranges;
}

QList<RawSearchHit> SearchHitList::toList() const
{
    QList<RawSearchHit> hits;
    hits.reserve(size());
    qsizetype card = 0;
    const qsizetype length = m_query.size();
    if (m_textCount > 0) {
        m_finder->forEach(m_index->text, m_kept.front(), m_step, [&](qsizetype at) {
            for (; card < m_cardHits.size() && m_cardHits[card].location < at; ++card)
                hits.append(m_cardHits[card]);
            hits.append(RawSearchHit{at, length, true, -1, 0});
            return true;
        });
    }
    for (; card < m_cardHits.size(); ++card)
        hits.append(m_cardHits[card]);
    return hits;
}
