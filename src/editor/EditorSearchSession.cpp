/*
 * Keeps a search over a QTextEdit's document: a SearchIndex read lazily, the hit list for the
 * latest query, and the highlight painted in the view. Edits are not indexed as they happen:
 * noteChange, fed by the document's contentsChange signal, merges them into one pending stretch,
 * and searchIndex() applies that stretch with SearchIndex::update on its next call, or builds the
 * index anew when the numbers do not fit. The counter m_changes and the reading number
 * m_indexChanges let the cached hit list, the stored hits and the highlight's source tell whether
 * they still belong to the current reading of the text. applyHighlight stores what
 * showSearchResult and searchHit later reuse.
 */
#include "editor/EditorSearchSession.h"

#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

EditorSearchSession::EditorSearchSession(QTextEdit *view)
{
    setView(view);
}

void EditorSearchSession::setView(QTextEdit *view)
{
    if (m_view == view)
        return;
    // Switching views drops the old document's connection, index, hits and highlight before the
    // new view is attached.
    reset();
    m_view = view;
    m_highlight.attach(view);
}

void EditorSearchSession::setAccentColor(const QColor &accent)
{
    // The accent is always kept so the next setHits uses it; it is pushed to the highlight only
    // while something is shown.
    m_accent = accent;
    if (!m_highlight.isEmpty())
        m_highlight.setAccent(accent);
}

void EditorSearchSession::watch(QTextDocument *document) const
{
    // A live connection to the same document means nothing is to be done; otherwise the index is
    // marked stale and m_changes bumped, so applyHighlight's shortcut cannot reuse hits of another
    // document.
    if (document == m_indexDocument && m_indexConnection)
        return;
    QObject::disconnect(m_indexConnection);
    m_indexDocument = document;
    m_indexValid = false;
    ++m_changes;
    // The highlight is the connection's context object, so the connection ends with it.
    m_indexConnection = QObject::connect(document, &QTextDocument::contentsChange,
                                         const_cast<SearchHighlight *>(&m_highlight),
                                         [this](int position, int removed, int added) {
                                             noteChange(position, removed, added);
                                         });
}

void EditorSearchSession::noteChange(int position, int removed, int added) const
{
    // Counted even while the index is stale, so applyHighlight sees every edit.
    ++m_changes;
    if (!m_indexValid || m_needsRebuild || !m_indexDocument)
        return;
    // Qt counts the document's final paragraph separator into a change that reaches the
    // end; the indexed text has no such separator.
    const qsizetype oldLength = m_trackedLength;
    const qsizetype newLength = qsizetype(m_indexDocument->characterCount()) - 1;
    m_trackedLength = newLength;
    // Clamping drops the final separator; e.g. replacing all of "abc" with "xy" arrives as
    // position 0, removed 4, added 3, which becomes r = 3, a = 2, and 3 - 3 + 2 = 2 fits.
    const qsizetype r = std::min<qsizetype>(removed, oldLength - position);
    const qsizetype a = std::min<qsizetype>(added, newLength - position);
    if (position < 0 || r < 0 || a < 0 || oldLength - r + a != newLength) {
        m_needsRebuild = true;
        return;
    }
    // A first change is kept as is: [m_pendingStart, m_pendingEnd) in the current text,
    // m_pendingOldLength its length in the indexed text.
    if (!m_pending) {
        m_pending = true;
        m_pendingStart = position;
        m_pendingEnd = position + a;
        m_pendingOldLength = r;
        return;
    }
    // Merge: the union of both stretches, expressed in the text before any of them.
    const qsizetype start = std::min<qsizetype>(m_pendingStart, position);
    const qsizetype endBefore = std::max<qsizetype>(m_pendingEnd, position + r);
    const qsizetype grownBefore = (m_pendingEnd - m_pendingStart) - m_pendingOldLength;
    // Beyond the pending stretch the current text is shifted by grownBefore; e.g. pending 2..5
    // from old length 1 (grown 2), then removing 1 at 8: start 2, endBefore 9, old length 9 - 2 -
    // 2 = 5, new end 8.
    m_pendingOldLength = endBefore - grownBefore - start;
    m_pendingEnd = endBefore + (a - r);
    m_pendingStart = start;
}

const SearchIndex &EditorSearchSession::searchIndex() const
{
    QTextDocument *document = m_view->document();
    if (document != m_indexDocument || !m_indexConnection)
        watch(document);
    if (m_indexValid && !m_needsRebuild && m_pending) {
        m_pending = false;
        if (m_index.update(*document, m_pendingStart, m_pendingOldLength, m_pendingEnd - m_pendingStart)) {
            // A successful update is a new reading of the text; its number is what the cached hits
            // compare against.
            m_indexChanges = m_changes;
        } else {
            m_needsRebuild = true;
        }
    }
    if (!m_indexValid || m_needsRebuild) {
        m_index = SearchIndex::build(*document);
        ++m_fullReads;
        m_indexValid = true;
        m_needsRebuild = false;
        m_pending = false;
        // The baseline that noteChange measures the next edit against.
        m_trackedLength = m_index.text.size();
        m_indexChanges = m_changes;
    }
    if (m_scanIndexChanges != m_indexChanges) {
        // A hit list made from an earlier reading is dropped so hitsFor scans again.
        m_scanHits.reset();
        m_scanIndexChanges = m_indexChanges;
    }
    return m_index;
}

std::shared_ptr<const SearchHitList> EditorSearchSession::hitsFor(const QString &trimmed) const
{
    const SearchIndex &index = searchIndex();
    // One shared list per query and reading; the highlight's source and m_lastHits may hold it
    // beyond this call.
    if (!m_scanHits || m_scanHits->query() != trimmed)
        m_scanHits = std::make_shared<const SearchHitList>(trimmed, index);
    return m_scanHits;
}

const QList<RawSearchHit> &EditorSearchSession::lastSearchHits() const
{
    if (!m_lastHitsMade)
        m_lastHitsMade = m_lastHits ? m_lastHits->toList() : QList<RawSearchHit>();
    return *m_lastHitsMade;
}

void EditorSearchSession::prepare() const
{
    EditorSearch::warmUp();
    if (m_view && m_view->document())
        searchIndex();
}

QList<EditorSearchHit> EditorSearchSession::searchResults(const QString &query) const
{
    if (!m_view || !m_view->document())
        return {};
    const QString trimmed = EditorSearch::trimmedQuery(query);
    if (trimmed.isEmpty())
        return {};
    // m_index is bound by reference, so results sees it as hitsFor left it, whatever order the
    // arguments are evaluated in.
    return EditorSearch::results(hitsFor(trimmed)->toList(), m_index);
}

EditorSearchHit EditorSearchSession::searchHit(int index) const
{
    // Answers only from hits of the current reading; otherwise the empty row with index -1.
    if (m_lastHitsIndex != m_indexChanges || !m_indexValid || !m_lastHits || index < 0 || index >= m_lastHits->size())
        return EditorSearch::hitRow(QList<RawSearchHit>(), -1, m_index);
    return EditorSearch::hitRow(m_lastHits->at(index), index, m_index);
}

int EditorSearchSession::applyHighlight(const QString &query, int activeIndex, bool scroll)
{
    if (!m_view || !m_view->document())
        return 0;
    QTextDocument *document = m_view->document();
    const QString trimmed = EditorSearch::trimmedQuery(query);

    // A blank query always clears: a reload or a commit may have dropped the stored query
    // while the old backgrounds are still shown.
    if (trimmed.isEmpty()) {
        m_highlight.clear();
        m_lastQuery = trimmed;
        m_lastActiveIndex = activeIndex;
        m_lastHits.reset();
        m_lastHitsMade.reset();
        m_lastDocument = nullptr;
        return 0;
    }

    // Same query, active hit, document and no edit since: only scroll, e.g. back to the hit the
    // user already picked.
    if (m_lastQuery && *m_lastQuery == trimmed && activeIndex == m_lastActiveIndex && document == m_lastDocument
        && m_indexDocument == document && m_changes == m_lastChanges) {
        if (scroll && m_lastHits && !m_lastHits->isEmpty())
            scrollTo(EditorSearch::wrappedIndex(activeIndex, int(m_lastHits->size())));
        return m_lastHits ? int(m_lastHits->size()) : 0;
    }

    m_lastQuery = trimmed;
    m_lastActiveIndex = activeIndex;
    std::shared_ptr<const SearchHitList> hits = hitsFor(trimmed);
    // The cached list copy survives only while the hit list itself is unchanged.
    if (hits != m_lastHits)
        m_lastHitsMade.reset();
    m_lastHits = std::move(hits);
    m_lastHitsIndex = m_indexChanges;
    m_lastDocument = document;
    m_lastChanges = m_changes;
    if (m_lastHits->isEmpty()) {
        m_highlight.clear();
        return 0;
    }

    const int count = int(m_lastHits->size());
    // E.g. activeIndex -1 with 5 hits picks hit 4.
    const int active = EditorSearch::wrappedIndex(activeIndex, count);
    // Card hits count and can be scrolled to, but only text hits are painted. The highlight
    // asks for the hits near the view as it paints, from this reading of the text only.
    const RawSearchHit activeHit = m_lastHits->at(active);
    const int activeRange = activeHit.isInline ? int(m_lastHits->textHitsBefore(active)) : -1;
    // The source holds the hit list alive and paints nothing once the index has been read again or
    // made stale.
    auto source = [this, hits = m_lastHits, reading = m_indexChanges](qsizetype from, qsizetype to, qsizetype *first) {
        if (reading != m_indexChanges || !m_indexValid)
            return QList<TextRange>();
        return hits->textHitsIn(from, to, first);
    };
    m_highlight.setHits(std::move(source), m_lastHits->textHitCount(), activeRange,
                        TextRange{activeHit.location, activeHit.length}, m_accent);
    if (scroll)
        scrollTo(active);
    return count;
}

void EditorSearchSession::showSearchResult(int index)
{
    if (!m_lastQuery || m_lastQuery->isEmpty())
        return;
    // Reuses the stored query, moving the active hit and scrolling to it.
    applyHighlight(*m_lastQuery, index, true);
}

void EditorSearchSession::reset()
{
    m_lastQuery.reset();
    m_lastActiveIndex = -1;
    m_lastHits.reset();
    m_lastHitsMade.reset();
    m_lastDocument = nullptr;
    // m_changes keeps counting; only the stored snapshot of it is cleared.
    m_lastChanges = 0;
    QObject::disconnect(m_indexConnection);
    m_indexDocument = nullptr;
    m_index = {};
    m_indexValid = false;
    m_pending = false;
    m_needsRebuild = false;
    m_scanHits.reset();
    m_highlight.clear();
}

void EditorSearchSession::scrollTo(int index)
{
    // scrollToLocation may be unset; a card hit scrolls to its card's character.
    if (scrollToLocation && m_lastHits && index >= 0 && index < m_lastHits->size())
        scrollToLocation(int(m_lastHits->at(index).location), kScrollMargin);
}
