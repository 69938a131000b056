#pragma once

#include "editor/EditorSearch.h"
#include "markdown/MdDoc.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

class QueryFinder;

// The hits of one trimmed query in one reading of the note (a SearchIndex), in the order
// collectSearchHits gives them, without keeping them: a query of one letter finds hundreds
// of thousands of hits in a long note, and putting each into memory of its own took longer
// than finding them (fresh memory is slow to touch). Finding them counts the text hits and
// keeps where every 256th one lies; a hit is made when it is asked for, by searching on
// from the nearest kept place. The hits in cards, few, are kept.
//
// The list reads the index it was made from whenever a hit is asked for: that index must
// stay as it was (the search session makes a new list after reading an edit).
class SearchHitList
{
public:
    static constexpr qsizetype kStride = 256;

    SearchHitList();
    // Finds `query` (already trimmed) in `index`.
    SearchHitList(const QString &query, const SearchIndex &index);
    SearchHitList(SearchHitList &&) noexcept;
    SearchHitList &operator=(SearchHitList &&) noexcept;
    ~SearchHitList();

    const QString &query() const { return m_query; }
    qsizetype size() const { return m_textCount + qsizetype(m_cardHits.size()); }
    bool isEmpty() const { return size() == 0; }
    // How many of the hits lie in the text (the ones a highlight paints).
    qsizetype textHitCount() const { return m_textCount; }

    // Hit `i`, 0 <= i < size().
    RawSearchHit at(qsizetype i) const;
    // The number of text hits before hit `i` (the text hit's own number for a text hit).
    qsizetype textHitsBefore(qsizetype i) const;
    // The text hits that start in [from, to) as ranges, ascending; `first` receives the
    // number (among the text hits) of the first of them.
    QList<TextRange> textHitsIn(qsizetype from, qsizetype to, qsizetype *first = nullptr) const;
    // Every hit, made now.
    QList<RawSearchHit> toList() const;

private:
    // The offset of text hit `n`, searched on from the nearest kept place.
    qsizetype textHitOffset(qsizetype n) const;

    QString m_query;
    const SearchIndex *m_index = nullptr;
    std::unique_ptr<QueryFinder> m_finder;
    qsizetype m_step = 1;
    qsizetype m_textCount = 0;
    // The offset of text hit k * kStride, for every k.
    std::vector<qsizetype> m_kept;
    QList<RawSearchHit> m_cardHits;
    // For each card hit, the number of text hits listed before it.
    std::vector<qsizetype> m_textBeforeCard;
};
