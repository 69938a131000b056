#include "app/SidebarPresenter.h"

#include "app/EditorPort.h"
#include "app/TimelineController.h"
#include "theme/ThemeService.h"

#include <QMetaObject>

SidebarPresenter::SidebarPresenter(TimelineController &timeline, ThemeService &themes, QWidget *parent)
    : QObject(nullptr), m_timeline(timeline), m_themes(themes)
{
    m_sidebar = new JournalSidebar(actions(), parent);
    setParent(m_sidebar);

    connect(&m_timeline, &TimelineController::contentReacted, this, &SidebarPresenter::scheduleRefresh);
    connect(&m_timeline, &TimelineController::filterChanged, this, &SidebarPresenter::scheduleRefresh);
    connect(&m_timeline, &TimelineController::filteredIdsChanged, this, &SidebarPresenter::scheduleRefresh);
    // The theme shows at once: only the colours change, nothing is read from the note.
    connect(&m_themes, &ThemeService::themeChanged, this, [this](NarveloTheme theme) {
        JournalSidebar::Values shown = m_sidebar->values();
        shown.theme = theme;
        m_sidebar->setValues(shown);
    });
    refresh();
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

JournalSidebar::Values SidebarPresenter::values() const
{
    JournalSidebar::Values values;
    values.theme = m_themes.theme();
    values.markers = m_timeline.railMarkers();
    values.tags = m_timeline.allTags();
    values.taskCount = m_timeline.taskCount();
    if (const OptionalFilter &filter = m_timeline.filter()) {
        if (filter->isTag())
            values.selectedTag = filter->tagName;
        else
            values.isTasksSelected = true;
    }
    return values;
}

void SidebarPresenter::refresh()
{
    m_pending = false;
    ++m_refreshes;
    m_sidebar->setValues(values());
}

void SidebarPresenter::scheduleRefresh()
{
    if (m_pending)
        return;
    m_pending = true;
    QMetaObject::invokeMethod(
        this, [this] { if (m_pending) refresh(); }, Qt::QueuedConnection);
}
