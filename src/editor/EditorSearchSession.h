#pragma once

#include "editor/EditorSearch.h"
#include "editor/SearchHighlight.h"
#include "editor/SearchHitList.h"

#include <QColor>
#include <QPointer>
#include <QTextDocument>

#include <functional>
#include <memory>
#include <optional>

class QTextEdit;

// The editor's search state between the search panel's calls: the query and active hit
// last highlighted, their hits, and the highlight in the text view.
//
// The scroll to a hit goes through `scrollToLocation` (the editor's "put this location at
// the top of the visible area with this margin"); without it a highlight does not scroll.
class EditorSearchSession
{
public:
    static constexpr qreal kScrollMargin = 40;

    explicit EditorSearchSession(QTextEdit *view = nullptr);

    // The view searched and highlighted; null makes every call a no-op giving nothing.
    void setView(QTextEdit *view);
    QTextEdit *view() const { return m_view; }

    // The theme's accent, which colours the active hit.
    void setAccentColor(const QColor &accent);

    std::function<void(int location, qreal margin)> scrollToLocation;

    // Reads the search index now, so the first query typed does not wait for it; meant for
    // when the search panel opens.
    void prepare() const;

    // The panel's rows for a query, every one made now. Does not touch the highlight state.
    QList<EditorSearchHit> searchResults(const QString &query) const;

    // The panel's row for hit `index` of the last highlighted query: its snippet and entry
    // date are made only now, from the text the hits were found in (a later edit is read
    // only by the next highlight). An empty row (index -1) outside the hits, and for hits
    // found in a text read again since.
    EditorSearchHit searchHit(int index) const;

    // Highlights every text hit of the trimmed query with the one at `activeIndex`
    // (wrapped: -1 is the last) active, scrolls to it when asked, and answers the number of
    // hits (cards included). A blank query clears the highlight and the stored hits and
    // answers 0, whatever was highlighted before. The same query and index again on an
    // unchanged text reuse the stored hits without a rescan.
    int applyHighlight(const QString &query, int activeIndex, bool scroll);

    // Applies the last query again with hit `index` active and scrolls to it; nothing when
    // no query is stored (none yet, or cleared by a reload).
    void showSearchResult(int index);

    // Forgets the stored query only, as a save does: the highlight stays on screen, a later
    // showSearchResult does nothing, and a blank query still clears the highlight.
    void forgetQuery() { m_lastQuery.reset(); }

    // Forgets the query, the hits and the highlight; the host calls it when the note is
    // reloaded from outside, so the next highlight recomputes.
    void reset();

    const std::optional<QString> &lastSearchQuery() const { return m_lastQuery; }
    int lastSearchActiveIndex() const { return m_lastActiveIndex; }
    // The hits last highlighted, every one made now (and kept until the next highlight).
    const QList<RawSearchHit> &lastSearchHits() const;
    const SearchHighlight &highlight() const { return m_highlight; }
    // How often the whole document was read for the search; edits are read from their
    // changed stretch alone, so this stays put while the user types.
    int fullIndexReads() const { return m_fullReads; }

private:
    // What the search reads of the document, read again only when the text changed: the
    // panel asks for the rows and then for the highlight, and every keystroke in the search
    // field searches the same text again.
    const SearchIndex &searchIndex() const;
    // Starts following the changes of `document` when it is not the one followed already.
    void watch(QTextDocument *document) const;
    // One change of the followed document: merged into the stretch the index must read
    // again, or, when the numbers do not add up, a full read.
    void noteChange(int position, int removed, int added) const;
    // The hits of a trimmed query in the current text, found once per query and text.
    std::shared_ptr<const SearchHitList> hitsFor(const QString &trimmed) const;
    void scrollTo(int index);

    QPointer<QTextEdit> m_view;
    QColor m_accent;
    SearchHighlight m_highlight;

    std::optional<QString> m_lastQuery;
    int m_lastActiveIndex = -1;
    // Found in m_index and read from it, as long as it is the reading they were found in.
    std::shared_ptr<const SearchHitList> m_lastHits;
    mutable std::optional<QList<RawSearchHit>> m_lastHitsMade;
    // The index reading m_lastHits were found in (m_indexChanges then).
    quint64 m_lastHitsIndex = 0;
    // The document and change count m_lastHits were found at.
    QPointer<QTextDocument> m_lastDocument;
    quint64 m_lastChanges = 0;

    // Counts the changes of the indexed document's text and paragraph keys. (The
    // document's own revision does not move while its undo is off.)
    mutable QPointer<QTextDocument> m_indexDocument;
    mutable QMetaObject::Connection m_indexConnection;
    mutable quint64 m_changes = 0;
    mutable quint64 m_indexChanges = 0;
    mutable bool m_indexValid = false;
    mutable int m_fullReads = 0;
    mutable bool m_needsRebuild = false;
    // The followed document's text length after the last change seen.
    mutable qsizetype m_trackedLength = 0;
    // The changed stretch not yet read into the index: [start, end) of the document now,
    // which was `oldLength` units of the indexed text.
    mutable bool m_pending = false;
    mutable qsizetype m_pendingStart = 0;
    mutable qsizetype m_pendingEnd = 0;
    mutable qsizetype m_pendingOldLength = 0;
    mutable SearchIndex m_index;
    mutable quint64 m_scanIndexChanges = 0;
    mutable std::shared_ptr<const SearchHitList> m_scanHits;
};
