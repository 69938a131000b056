#pragma once

#include "app/SidebarFilter.h"
#include "app/SidebarReading.h"
#include "editor/EditorCoordinator.h"
#include "editor/EditorSearch.h"
#include "model/JournalLogic.h"
#include "theme/NarveloTheme.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class EditorPort;
class Note;

// The state and logic of the timeline screen over the one note: the tag and task filters
// with the filtered view and the merging of edits made in it, the search state, the
// light/dark switch, and the reaction to every change of the note's text. The widgets are
// thin views over it; it talks to the editor only through an EditorPort.
//
// The reaction runs one turn of the event loop after the change, once however many
// changes came in that turn: the editor writes the note from inside its own save, and a
// reaction that clears a vanished tag filter must not tear that editor down under it.
class TimelineController : public QObject
{
    Q_OBJECT
public:
    struct Services
    {
        // The current time; the system clock when empty.
        std::function<QDateTime()> now;
        // Section ids for the filters' id back-fill; SectionId::generate when empty.
        std::function<QString()> generateId;
        // Writes the note to its store (the note's autosave); nothing when empty.
        std::function<void()> saveNote;
        // The outputs that take every new text, in this order: backups, then the mirror.
        std::function<void(const QString &)> backup;
        std::function<void(const QString &)> mirror;
        // The zone of the rail's days and months; the system zone when invalid.
        QTimeZone zone;
    };

    TimelineController(Note &note, EditorPort &editor, AppSettings &settings, Services services,
                       QObject *parent = nullptr);
    ~TimelineController() override;

    Note &note() const { return m_note; }
    EditorPort &editor() const { return m_editor; }

    // ---- filters ---------------------------------------------------------------------

    const OptionalFilter &filter() const { return m_filter; }
    const QStringList &filteredIds() const { return m_filteredIds; }
    const std::optional<JournalLogic::TaskFilterSnapshot> &taskSnapshot() const { return m_taskSnapshot; }
    const std::optional<qreal> &savedScrollOffset() const { return m_savedScrollOffset; }
    // The saved offset, once: it is cleared as it is taken.
    std::optional<qreal> takeSavedScrollOffset();

    // "editor", "filter-tasks" or "filter-tag-" + the tag: the identity of the editor; a
    // new identity means a new editor.
    QString filterViewId() const;
    static QString filterViewId(const OptionalFilter &filter);

    // The text of the filtered view; absent without a filter (and for a task filter that
    // has no snapshot).
    std::optional<QString> filteredContent() const;

    // Switches the filter: commits the editor's pending edit, saves the scroll offset when
    // leaving the whole note, gives every section an id of its own, then applies the filter
    // unless it would show nothing (a tag without sections, no open task anywhere).
    void setFilter(const OptionalFilter &filter);

    // Where the editor of the current view reads and writes. The whole note without a
    // filter; with one, the filtered view, merged back into the note on every write under
    // the filter this binding was made with, so an edit that arrives after the filter
    // changed (an editor's last save at teardown) still lands in the right sections.
    ContentBinding makeBinding();
    // True while a binding is writing the note, i.e. while the editor saves.
    bool isBindingWriting() const { return m_bindingWriting > 0; }

    // ---- sidebar data ----------------------------------------------------------------

    // What the sidebar's readings need, as values: cheap to take, safe to read on any thread.
    SidebarReadingInput sidebarReadingInput() const;
    // The three readings, here and now (each a pass over the note).
    QList<JournalLogic::JournalNoteMarker> railMarkers() const;
    QStringList allTags() const;
    int taskCount() const;

    // ---- theme -----------------------------------------------------------------------

    NarveloTheme theme() const;
    // Lands on "tokyo" from a dark theme and on "newYork" from any other.
    void toggleDarkMode();

    // ---- actions ---------------------------------------------------------------------

    // Leaves a filter when one is active; otherwise a new dated note at the top.
    void newNote();
    void scrollToTop();

    // ---- search ----------------------------------------------------------------------

    bool searchOpen() const { return m_searchOpen; }
    const QString &searchText() const { return m_searchText; }
    int searchActiveIndex() const { return m_searchActiveIndex; }
    int searchCount() const { return m_searchCount; }
    // The row of hit `index`, made only when asked: the panel asks for the rows it shows.
    EditorSearchHit searchHit(int index) const;
    // Moves whenever the hits are searched again (a new query, a changed note, another
    // editor), so rows made before are made again.
    quint64 searchRevision() const { return m_searchRevision; }
    // Opens the search; the panel takes the keyboard focus.
    void openSearch();
    // Highlights the hits of the query in the editor and lists them; the active hit stays
    // where it was (clamped to the new count) with `preserveIndex`, else goes to the first;
    // the editor paints that same hit active.
    void runSearch(bool preserveIndex);
    // Moves the active hit by `step` with wrap-around and shows it in the editor.
    void advanceSearch(int step);
    // A new query: searched at once, the first hit active.
    void setSearchText(const QString &text);
    // A row of the hit list was chosen: it becomes the active hit and the editor shows it.
    void chooseSearchHit(int index);
    // Closes the panel, forgets the query and its hits, removes every highlight from the
    // editor and gives the keyboard focus back to it.
    void closeSearch();

    // ---- the content reaction --------------------------------------------------------

    // Runs the pending reaction now, if one waits (the quit sequence).
    void flushContentReaction();
    bool hasPendingReaction() const { return m_reactionQueued; }
    // The screen came on screen: hands the whole text to the backups, then the mirror.
    void screenShown();
    // A new editor attached: an open search is run again so its keys reach the new editor.
    void editorAttached();

signals:
    // The filter changed (and with it, perhaps, the editor's identity).
    void filterChanged();
    void filteredIdsChanged();
    void searchChanged();
    // The search asks for the keyboard focus in its field.
    void searchFocusRequested();
    // The reaction to a content change has run.
    void contentReacted();

private:
    struct ViewState;

    void contentChanged();
    void react();
    QString generateId() const;
    QDateTime now() const;

    Note &m_note;
    EditorPort &m_editor;
    AppSettings &m_settings;
    Services m_services;

    OptionalFilter m_filter;
    QStringList m_filteredIds;
    std::optional<JournalLogic::TaskFilterSnapshot> m_taskSnapshot;
    std::optional<qreal> m_savedScrollOffset;
    // The view state of the binding made for the current filter, so its id updates reach
    // the screen's filteredIds; bindings of earlier filters keep their own.
    std::shared_ptr<ViewState> m_currentView;
    int m_bindingWriting = 0;

    bool m_searchOpen = false;
    QString m_searchText;
    int m_searchActiveIndex = 0;
    int m_searchCount = 0;
    quint64 m_searchRevision = 0;

    bool m_reactionQueued = false;
};
