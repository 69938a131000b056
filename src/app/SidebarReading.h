#pragma once

#include "app/SidebarFilter.h"
#include "model/JournalLogic.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <functional>
#include <optional>
#include <thread>

// What the sidebar reads from the note: the rail markers (of the filtered view when a
// filter is on), the tags and the open-task count of the whole note. Each is a pass over
// the note, so it is read away from the window's thread: the input is taken on the
// window's thread as values only (the note's text is implicitly shared, copying it costs
// nothing), and nothing here touches a widget, the note or the timeline.
struct SidebarReadingInput
{
    QString content;
    OptionalFilter filter;
    // The sections of a tag view.
    QStringList filteredIds;
    // The sections and lines of a task view.
    std::optional<JournalLogic::TaskFilterSnapshot> taskSnapshot;
    // The rail's days and months are counted from `now` in `zone`.
    QDateTime now;
    QTimeZone zone;

    // The text of the filtered view; absent without a filter (and for a task filter that
    // has no snapshot).
    std::optional<QString> viewText() const;
};

struct SidebarReading
{
    QList<JournalLogic::JournalNoteMarker> markers;
    QStringList tags;
    int taskCount = 0;

    bool operator==(const SidebarReading &) const = default;

    static QList<JournalLogic::JournalNoteMarker> markersOf(const SidebarReadingInput &input);
    // All three readings. `stopped` is asked between them: a reading nobody waits for any
    // more (the screen is closing) ends early with what it has.
    static SidebarReading read(const SidebarReadingInput &input, const std::function<bool()> &stopped = {});
};

// The first reading, started on a thread of its own while the window is still being built
// (a pass over a long note takes tens of ms of the window's thread otherwise) and taken
// when the sidebar is made, before it is first shown.
class SidebarReadingAhead
{
public:
    explicit SidebarReadingAhead(SidebarReadingInput input);
    // Waits for the reading.
    ~SidebarReadingAhead();
    SidebarReadingAhead(const SidebarReadingAhead &) = delete;
    SidebarReadingAhead &operator=(const SidebarReadingAhead &) = delete;

    // The reading, waited for, when `current` reads the same note with the same filter as the
    // reading did; nothing otherwise (the note or the filter changed meanwhile), or when no
    // thread could be made for it.
    std::optional<SidebarReading> take(const SidebarReadingInput &current);

private:
    SidebarReadingInput m_input;
    SidebarReading m_reading;
    std::thread m_thread;
};
