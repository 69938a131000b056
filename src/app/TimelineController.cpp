#include "app/TimelineController.h"

#include "app/EditorPort.h"
#include "foundation/AppSettings.h"
#include "model/Note.h"
#include "model/SectionId.h"

#include <QMetaObject>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <utility>

using namespace JournalLogic;

// What a binding shows and merges under: frozen when the binding is made, except for the
// tag view's ids, which follow its own writes.
struct TimelineController::ViewState
{
    OptionalFilter filter;
    QStringList ids;
    std::optional<TaskFilterSnapshot> snapshot;
    // The view as the editor last read it, and the note it was read from: while the note
    // is still that text, a save merges only the note of the view it changed.
    QString readNote;
    QString readView;
};

TimelineController::TimelineController(Note &note, EditorPort &editor, AppSettings &settings, Services services,
                                       QObject *parent)
    : QObject(parent)
    , m_note(note)
    , m_editor(editor)
    , m_settings(settings)
    , m_services(std::move(services))
{
    connect(&m_note, &Note::contentChanged, this, &TimelineController::contentChanged);
}

TimelineController::~TimelineController() = default;

QDateTime TimelineController::now() const
{
    return m_services.now ? m_services.now() : QDateTime::currentDateTimeUtc();
}

QString TimelineController::generateId() const
{
    return m_services.generateId ? m_services.generateId() : SectionId::generate();
}

// ---- filters ---------------------------------------------------------------------------

std::optional<qreal> TimelineController::takeSavedScrollOffset()
{
    return std::exchange(m_savedScrollOffset, std::nullopt);
}

QString TimelineController::filterViewId() const
{
    return filterViewId(m_filter);
}

QString TimelineController::filterViewId(const OptionalFilter &filter)
{
    if (!filter)
        return QStringLiteral("editor");
    if (filter->isTag())
        return QStringLiteral("filter-tag-") + filter->tagName;
    return QStringLiteral("filter-tasks");
}

std::optional<QString> TimelineController::filteredContent() const
{
    return sidebarReadingInput().viewText();
}

void TimelineController::setFilter(const OptionalFilter &wanted)
{
    // The filter is computed from the latest typing.
    m_editor.flushPendingSave();

    if (!wanted) {
        const bool changed = m_filter.has_value();
        m_filter.reset();
        m_filteredIds.clear();
        m_taskSnapshot.reset();
        m_currentView.reset();
        if (changed) {
            emit filteredIdsChanged();
            emit filterChanged();
        }
        return;
    }

    if (!m_filter)
        m_savedScrollOffset = m_editor.currentScrollOffset();

    // Every section gets an id of its own before it can be shown filtered: an id-less
    // section could not be merged back, and an edit of one copy of a repeated id could
    // land on the other.
    const BackfillResult prepared = prepareForFilter(m_note.content(), [this] { return generateId(); });
    if (prepared.changed)
        m_note.setContent(prepared.content);

    if (wanted->isTag()) {
        const QStringList ids = sectionIds(m_note.content(), wanted->tagName);
        if (ids.isEmpty())
            return;
        m_filteredIds = ids;
        m_taskSnapshot.reset();
    } else {
        const TaskFilterSnapshot snapshot = taskFilterSnapshot(m_note.content());
        if (!snapshot.includeNow && snapshot.ids.isEmpty())
            return;
        m_taskSnapshot = snapshot;
        m_filteredIds.clear();
    }
    const bool changed = m_filter != wanted;
    m_filter = wanted;
    if (changed) {
        m_currentView.reset();
    } else if (m_currentView) {
        // The same filter again keeps its editor, which now shows the sections found afresh.
        m_currentView->ids = m_filteredIds;
        m_currentView->snapshot = m_taskSnapshot;
        m_currentView->readNote.clear();
        m_currentView->readView.clear();
    }
    emit filteredIdsChanged();
    if (changed)
        emit filterChanged();
}

ContentBinding TimelineController::makeBinding()
{
    Note *note = &m_note;
    if (!m_filter) {
        m_currentView.reset();
        return ContentBinding{
            [note] { return note->content(); },
            [this, note](const QString &text) {
                ++m_bindingWriting;
                note->setContent(text);
                --m_bindingWriting;
            },
        };
    }

    auto view = std::make_shared<ViewState>(ViewState{m_filter, m_filteredIds, m_taskSnapshot, {}, {}});
    m_currentView = view;
    // The lambdas hold the view strongly and the controller weakly: a binding may outlive
    // the screen by a turn while its editor is deleted later.
    QPointer<TimelineController> self(this);
    auto read = [note, view]() -> QString {
        if (!view->filter->isTag() && !view->snapshot)
            return QString();
        view->readNote = note->content();
        view->readView = view->filter->isTag() ? extractSections(view->readNote, view->ids)
                                               : extractTaskLines(view->readNote, *view->snapshot);
        return view->readView;
    };
    auto write = [self, note, view](const QString &edited) {
        if (!self)
            return;
        ++self->m_bindingWriting;
        const auto done = qScopeGuard([&self] {
            if (self)
                --self->m_bindingWriting;
        });
        // The view read from the note holds only while the note is still that text, and
        // only until this save changes it.
        const QString full = note->content();
        const bool readFromFull = full.isSharedWith(view->readNote);
        const QString read = view->readView;
        view->readNote.clear();
        view->readView.clear();
        QString merged;
        if (view->filter->isTag()) {
            const auto generate = [&self] { return self->generateId(); };
            const FilteredMerge merge = readFromFull ? mergeFilteredEdit(full, edited, view->ids, generate, read)
                                                     : mergeFilteredEdit(full, edited, view->ids, generate);
            merged = merge.content;
            if (merge.filteredIds != view->ids) {
                view->ids = merge.filteredIds;
                if (self->m_currentView == view) {
                    self->m_filteredIds = view->ids;
                    emit self->filteredIdsChanged();
                }
            }
        } else {
            if (!view->snapshot)
                return;
            merged = readFromFull ? mergeTaskFilteredEdit(full, edited, *view->snapshot, read).content
                                  : mergeTaskFilteredEdit(full, edited, *view->snapshot).content;
        }
        note->setContent(merged);
    };
    // The task view's save keeps task lines only: a date the editor gave a typed line would
    // not reach the note, and the view read back would differ from what the editor saved.
    return ContentBinding{std::move(read), std::move(write), view->filter->isTag()};
}

// ---- sidebar data ----------------------------------------------------------------------

SidebarReadingInput TimelineController::sidebarReadingInput() const
{
    SidebarReadingInput input;
    input.content = m_note.content();
    input.filter = m_filter;
    input.filteredIds = m_filteredIds;
    input.taskSnapshot = m_taskSnapshot;
    input.now = now();
    input.zone = m_services.zone;
    return input;
}

QList<JournalNoteMarker> TimelineController::railMarkers() const
{
    return SidebarReading::markersOf(sidebarReadingInput());
}

QStringList TimelineController::allTags() const
{
    return JournalLogic::allTags(m_note.content());
}

int TimelineController::taskCount() const
{
    return incompleteTaskCount(m_note.content());
}

// ---- theme -----------------------------------------------------------------------------

NarveloTheme TimelineController::theme() const
{
    return NarveloTheme::current(m_settings);
}

void TimelineController::toggleDarkMode()
{
    m_settings.setValue(QString(NarveloTheme::kSettingKey),
                        theme().isDark() ? QStringLiteral("tokyo") : QStringLiteral("newYork"));
}

// ---- actions ---------------------------------------------------------------------------

void TimelineController::newNote()
{
    // The first request only leaves the filtered view.
    if (m_filter) {
        setFilter(std::nullopt);
        return;
    }
    m_editor.newNote();
}

void TimelineController::scrollToTop()
{
    m_editor.scrollToTop();
}

// ---- search ----------------------------------------------------------------------------

void TimelineController::openSearch()
{
    if (!m_searchOpen) {
        m_searchOpen = true;
        emit searchChanged();
        // The editor reads its search index while the panel comes up, not when the first
        // character is typed.
        QMetaObject::invokeMethod(
            this, [this] { if (m_searchOpen) m_editor.prepareSearch(); }, Qt::QueuedConnection);
    }
    emit searchFocusRequested();
}

void TimelineController::runSearch(bool preserveIndex)
{
    // The editor paints the kept hit active, the one the panel counts and steps on from.
    // Only when the hits became fewer than it is it painted again, on the last one.
    const int wanted = preserveIndex ? m_searchActiveIndex : 0;
    m_searchCount = m_editor.applyHighlight(m_searchText, wanted, false);
    m_searchActiveIndex = std::min(wanted, std::max(m_searchCount - 1, 0));
    if (m_searchActiveIndex != wanted)
        m_editor.applyHighlight(m_searchText, m_searchActiveIndex, false);
    ++m_searchRevision;
    emit searchChanged();
}

EditorSearchHit TimelineController::searchHit(int index) const
{
    return m_editor.searchHit(index);
}

void TimelineController::advanceSearch(int step)
{
    if (m_searchCount < 1)
        return;
    m_searchActiveIndex = ((m_searchActiveIndex + step) % m_searchCount + m_searchCount) % m_searchCount;
    m_editor.showSearchResult(m_searchActiveIndex);
    emit searchChanged();
}

void TimelineController::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    runSearch(false);
}

void TimelineController::chooseSearchHit(int index)
{
    m_searchActiveIndex = index;
    m_editor.showSearchResult(index);
    emit searchChanged();
}

void TimelineController::closeSearch()
{
    m_searchOpen = false;
    m_searchText.clear();
    m_searchActiveIndex = 0;
    m_searchCount = 0;
    ++m_searchRevision;
    m_editor.applyHighlight(QString(), 0, false);
    emit searchChanged();
    m_editor.focus();
}

// ---- the content reaction --------------------------------------------------------------

void TimelineController::contentChanged()
{
    if (m_reactionQueued)
        return;
    m_reactionQueued = true;
    QMetaObject::invokeMethod(this, &TimelineController::react, Qt::QueuedConnection);
}

void TimelineController::flushContentReaction()
{
    if (m_reactionQueued)
        react();
}

void TimelineController::react()
{
    if (!m_reactionQueued)
        return;
    m_reactionQueued = false;
    const QString content = m_note.content();

    m_note.setUpdatedAt(now());
    if (m_services.saveNote)
        m_services.saveNote();

    // The last section with the filter's tag is gone: back to the whole note. Nothing is
    // flushed and no offset saved; the whole note's editor restores the one saved earlier.
    if (m_filter && m_filter->isTag() && !JournalLogic::hasTag(content, m_filter->tagName)) {
        m_filter.reset();
        m_filteredIds.clear();
        m_currentView.reset();
        emit filteredIdsChanged();
        emit filterChanged();
    }

    if (m_searchOpen)
        runSearch(true);

    if (m_services.backup)
        m_services.backup(content);
    if (m_services.mirror)
        m_services.mirror(content);
    emit contentReacted();
}

void TimelineController::screenShown()
{
    const QString content = m_note.content();
    if (m_services.backup)
        m_services.backup(content);
    if (m_services.mirror)
        m_services.mirror(content);
}

void TimelineController::editorAttached()
{
    if (m_searchOpen)
        runSearch(true);
}
