#pragma once

#include "app/JournalSidebar.h"

#include <QObject>

class ThemeService;
class TimelineController;

// Keeps the sidebar on the timeline: builds the sidebar with actions that go to the
// timeline controller, and gives it fresh values (rail markers, tags, open-task count,
// filter, theme) read through the controller. The note is read again only after the
// timeline's content reaction, a filter change or a theme change, once per event-loop
// turn however many came in, never on a keystroke: typing reaches the note only when the
// editor saves.
class SidebarPresenter : public QObject
{
    Q_OBJECT
public:
    // The sidebar is a child of `parent`; the presenter lives as long as the sidebar.
    SidebarPresenter(TimelineController &timeline, ThemeService &themes, QWidget *parent);

    JournalSidebar *sidebar() const { return m_sidebar; }

    // The sidebar's values now, read through the controller.
    JournalSidebar::Values values() const;
    // Reads the values and shows them, now.
    void refresh();
    bool isRefreshPending() const { return m_pending; }
    // How many times the values were read (each costs a pass over the note).
    int refreshCount() const { return m_refreshes; }

private:
    JournalSidebar::Actions actions();
    void scheduleRefresh();

    TimelineController &m_timeline;
    ThemeService &m_themes;
    JournalSidebar *m_sidebar = nullptr;
    bool m_pending = false;
    int m_refreshes = 0;
};
