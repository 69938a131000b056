#include "app/SidebarPresenter.h"

#include "app/EditorPort.h"
#include "app/TimelineController.h"
#include "foundation/CoalescingRunQueue.h"
#include "theme/ThemeService.h"

#include <QMetaObject>

#include <utility>

SidebarPresenter::SidebarPresenter(TimelineController &timeline, ThemeService &themes, QWidget *parent,
                                   std::unique_ptr<SidebarReadingAhead> first)
    : QObject(nullptr)
    , m_timeline(timeline)
    , m_themes(themes)
    , m_readings(std::make_unique<CoalescingRunQueue>(BackgroundRunner::create(QStringLiteral("sidebar-readings"))))
{
    m_sidebar = new JournalSidebar(actions(), parent);
    setParent(m_sidebar);

    connect(&m_timeline, &TimelineController::contentReacted, this, &SidebarPresenter::noteOrFilterChanged);
    connect(&m_timeline, &TimelineController::filterChanged, this, &SidebarPresenter::noteOrFilterChanged);
    connect(&m_timeline, &TimelineController::filteredIdsChanged, this, &SidebarPresenter::noteOrFilterChanged);
    // The theme shows at once: only the colours change, nothing is read from the note.
    connect(&m_themes, &ThemeService::themeChanged, this, [this] { m_sidebar->setValues(currentSelection()); });
    // The first values before the sidebar is first shown, so it never comes up blank.
    std::optional<SidebarReading> ahead = first ? first->take(m_timeline.sidebarReadingInput()) : std::nullopt;
    if (!ahead) {
        refresh();
        return;
    }
    ++m_refreshes;
    m_shownRevision = m_revision;
    show(*ahead);
}

SidebarPresenter::~SidebarPresenter()
{
    // The reading works on copies of the text only, but it is not left running past the
    // screen: it stops at its next pass and is waited for. Its result reaches nobody: the
    // queue drops it.
    m_stopped->store(true);
    m_readings.reset();
}

void SidebarPresenter::setRunner(std::unique_ptr<BackgroundRunner> runner)
{
    // The reading under way ends on the old runner and shows; one more, if due, starts
    // on the new one.
    const std::unique_ptr<CoalescingRunQueue> old =
        std::exchange(m_readings, std::make_unique<CoalescingRunQueue>(std::move(runner)));
    old->finish();
}

bool SidebarPresenter::isRefreshPending() const
{
    return m_readingDue || m_runningRevision != 0 || m_revision > m_shownRevision;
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
    // The one running starts the next when it ends, so that the next reads the text as it
    // is then (values read here meanwhile may make it needless); nothing new since the
    // values shown needs no reading.
    if (m_runningRevision != 0 || m_revision <= m_shownRevision || !m_readings)
        return;
    const quint64 revision = m_revision;
    m_runningRevision = revision;
    ++m_refreshes;
    m_readings->submit([this, revision, input = m_timeline.sidebarReadingInput(),
                        stopped = m_stopped]() -> CoalescingRunQueue::Apply {
        const SidebarReading reading = SidebarReading::read(input, [&stopped] { return stopped->load(); });
        return [this, revision, reading] { readingFinished(revision, reading); };
    });
}

void SidebarPresenter::readingFinished(quint64 revision, const SidebarReading &reading)
{
    m_runningRevision = 0;
    // Older than what is shown (values read here meanwhile): dropped.
    if (revision > m_shownRevision) {
        m_shownRevision = revision;
        show(reading);
    }
    // The note or the filter changed while it ran: once more, with the newest text.
    startReading();
}
