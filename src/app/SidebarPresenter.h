#pragma once

#include "app/JournalSidebar.h"
#include "app/SidebarReading.h"
#include "foundation/BackgroundRunner.h"

#include <QObject>

#include <atomic>
#include <memory>

class CoalescingRunQueue;
class ThemeService;
class TimelineController;

// Keeps the sidebar on the timeline: builds the sidebar with actions that go to the
// timeline controller, and gives it fresh values (rail markers, tags, open-task count,
// filter, theme).
//
// The note is read again only after the timeline's content reaction or a filter change,
// once per event-loop turn however many came in, never on a keystroke: typing reaches the
// note only when the editor saves. Those readings are passes over the whole note, so they
// run away from the window's thread; the window shows the values it has until the new
// ones come. One reading runs at a time: changes while it runs make one more reading
// after it, of the newest text, and a result is shown only if it was read from a newer
// text than what the sidebar shows. The filter's selection and the theme show at once;
// they read nothing from the note. The first values are read before the sidebar is first
// shown, so it never comes up blank: on the window's thread, or taken from a reading
// started ahead while the window was being built (SidebarReadingAhead) when that read the
// note and filter as they are.
class SidebarPresenter : public QObject
{
    Q_OBJECT
public:
    // The sidebar is a child of `parent`; the presenter lives as long as the sidebar.
    SidebarPresenter(TimelineController &timeline, ThemeService &themes, QWidget *parent,
                     std::unique_ptr<SidebarReadingAhead> first = {});
    // A reading still running is told to stop and waited for; its result is dropped.
    ~SidebarPresenter() override;

    JournalSidebar *sidebar() const { return m_sidebar; }

    // Where the readings run (a test's runner); waits for the current one's reading first.
    void setRunner(std::unique_ptr<BackgroundRunner> runner);

    // The sidebar's values now, read through the controller on this thread.
    JournalSidebar::Values values() const;
    // Reads the values on this thread and shows them now; a reading of an older text
    // still running is then dropped when it ends.
    void refresh();
    // A reading is waited for: due this turn, running, or to run again after the one running.
    bool isRefreshPending() const;
    // How many times the values were read (each costs a pass over the note).
    int refreshCount() const { return m_refreshes; }

private:
    JournalSidebar::Actions actions();
    void noteOrFilterChanged();
    void startReading();
    void readingFinished(quint64 revision, const SidebarReading &reading);
    // The theme and the filter's selection as they are now, over the values shown.
    JournalSidebar::Values currentSelection() const;
    // The selection as it is now with the note's values of `reading`.
    JournalSidebar::Values valuesWith(const SidebarReading &reading) const;
    void show(const SidebarReading &reading);

    TimelineController &m_timeline;
    ThemeService &m_themes;
    JournalSidebar *m_sidebar = nullptr;
    // One reading at a time on a worker thread of its own; its result comes back here.
    std::unique_ptr<CoalescingRunQueue> m_readings;
    // Set when the presenter goes: the running reading stops between its passes.
    std::shared_ptr<std::atomic_bool> m_stopped = std::make_shared<std::atomic_bool>(false);
    // Moves with every change the sidebar must read again.
    quint64 m_revision = 0;
    // The revision of the values shown, and of the reading running (0: none runs).
    quint64 m_shownRevision = 0;
    quint64 m_runningRevision = 0;
    bool m_readingDue = false;
    int m_refreshes = 0;
};
