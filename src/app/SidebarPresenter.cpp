#include "app/SidebarPresenter.h"

#include "app/EditorPort.h"
#include "app/SidebarReadingRunner.h"
#include "app/TimelineController.h"
#include "theme/ThemeService.h"

#include <QMetaObject>

#include <utility>

SidebarPresenter::SidebarPresenter(TimelineController &timeline, ThemeService &themes, QWidget *parent)
    : QObject(nullptr), m_timeline(timeline), m_themes(themes), m_runner(SidebarReadingRunner::threaded())
{
    m_sidebar = new JournalSidebar(actions(), parent);
    setParent(m_sidebar);

    connect(&m_watcher, &QFutureWatcherBase::finished, this, &SidebarPresenter::readingFinished);
    connect(&m_timeline, &TimelineController::contentReacted, this, &SidebarPresenter::noteOrFilterChanged);
    connect(&m_timeline, &TimelineController::filterChanged, this, &SidebarPresenter::noteOrFilterChanged);
    connect(&m_timeline, &TimelineController::filteredIdsChanged, this, &SidebarPresenter::noteOrFilterChanged);
    // The theme shows at once: only the colours change, nothing is read from the note.
    connect(&m_themes, &ThemeService::themeChanged, this, [this] { m_sidebar->setValues(currentSelection()); });
    // The first values before the sidebar is first shown, so it never comes up blank.
    refresh();
}

SidebarPresenter::~SidebarPresenter()
{
    // The reading works on copies of the text only, but it is not left running past the
    // screen: it stops at its next pass and is waited for. Its result reaches nobody, since
    // the watcher goes with the presenter.
    m_stopped->store(true);
    if (m_runner)
        m_runner->stop();
}

void SidebarPresenter::setRunner(std::unique_ptr<SidebarReadingRunner> runner)
{
    const std::unique_ptr<SidebarReadingRunner> old = std::exchange(m_runner, std::move(runner));
    if (old && m_runningRevision != 0) {
        old->stop();
        readingFinished();
    }
}

JournalSidebar::Actions SidebarPresenter::actions()
{
    TimelineController *timeline = &m_timeline;
    JournalSidebar::Actions actions;
    actions.onJumpToSearch = [timeline] { timeline->openSearch(); };
    actions.onJumpToNow = [timeline] { timeline->scrollToTop(); };
    actions.onJumpToOldest = [timeline] { timeline->editor().scrollToBottom(); };
    actions.onJumpToNote = [timeline](int index) { timeline->editor().scrollToNote(index); };
    actions.onSelectTag = [timeline](const std::optional<QString> &tag) {
        timeline->setFilter(tag ? OptionalFilter(SidebarFilter::tag(*tag)) : std::nullopt);
    };
    actions.onSelectTasks = [timeline] {
        const OptionalFilter &filter = timeline->filter();
        // The task button again leaves the task view; from a tag view it replaces it.
        timeline->setFilter(filter && !filter->isTag() ? std::nullopt : OptionalFilter(SidebarFilter::tasks()));
    };
    actions.onToggleDarkMode = [timeline] { timeline->toggleDarkMode(); };
    return actions;
}

JournalSidebar::Values SidebarPresenter::currentSelection() const
{
    JournalSidebar::Values values = m_sidebar->values();
    values.theme = m_themes.theme();
    values.selectedTag.reset();
    values.isTasksSelected = false;
    if (const OptionalFilter &filter = m_timeline.filter()) {
        if (filter->isTag())
            values.selectedTag = filter->tagName;
        else
            values.isTasksSelected = true;
    }
    return values;
}

JournalSidebar::Values SidebarPresenter::valuesWith(const SidebarReading &reading) const
{
    JournalSidebar::Values values = currentSelection();
    values.markers = reading.markers;
    values.tags = reading.tags;
    values.taskCount = reading.taskCount;
    return values;
}

JournalSidebar::Values SidebarPresenter::values() const
{
    return valuesWith(SidebarReading::read(m_timeline.sidebarReadingInput()));
}

void SidebarPresenter::show(const SidebarReading &reading)
{
    const JournalSidebar::Values values = valuesWith(reading);
    // Most saves change nothing the sidebar shows: its layout and paint are left alone.
    if (values != m_sidebar->values())
        m_sidebar->setValues(values);
}

void SidebarPresenter::refresh()
{
    m_readingDue = false;
    ++m_refreshes;
    m_shownRevision = m_revision;
    show(SidebarReading::read(m_timeline.sidebarReadingInput()));
}

void SidebarPresenter::noteOrFilterChanged()
{
    ++m_revision;
    if (m_readingDue)
        return;
    // One turn later, once for everything that changed in this one: a filter switch
    // changes the filter, its sections and perhaps the note's ids together.
    m_readingDue = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_readingDue)
                return;
            m_readingDue = false;
            if (const JournalSidebar::Values selection = currentSelection(); selection != m_sidebar->values())
                m_sidebar->setValues(selection);
            startReading();
        },
        Qt::QueuedConnection);
}

void SidebarPresenter::startReading()
{
    // The one running starts the next when it ends; nothing new since the values shown
    // needs no reading.
    if (m_runningRevision != 0 || m_revision <= m_shownRevision || !m_runner)
        return;
    m_runningRevision = m_revision;
    ++m_refreshes;
    m_watcher.setFuture(m_runner->start(
        [input = m_timeline.sidebarReadingInput(), stopped = m_stopped] {
            return SidebarReading::read(input, [&stopped] { return stopped->load(); });
        }));
}

void SidebarPresenter::readingFinished()
{
    const quint64 revision = std::exchange(m_runningRevision, 0);
    if (revision == 0)
        return;
    const QFuture<SidebarReading> future = m_watcher.future();
    // Older than what is shown (values read here meanwhile): dropped.
    if (!future.isCanceled() && future.resultCount() > 0 && revision > m_shownRevision) {
        m_shownRevision = revision;
        show(future.result());
    }
    // The note or the filter changed while it ran: once more, with the newest text.
    startReading();
}
