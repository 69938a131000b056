#include "app/SidebarReading.h"

std::optional<QString> SidebarReadingInput::viewText() const
{
    if (!filter)
        return std::nullopt;
    if (filter->isTag())
        return JournalLogic::extractSections(content, filteredIds);
    if (!taskSnapshot)
        return std::nullopt;
    return JournalLogic::extractTaskLines(content, *taskSnapshot);
}

namespace {

QTimeZone zoneOf(const SidebarReadingInput &input)
{
    return input.zone.isValid() ? input.zone : QTimeZone::systemTimeZone();
}

// The markers of the filtered view `view` (input.viewText()), or of the whole note without one.
QList<JournalLogic::JournalNoteMarker> markersOfView(const SidebarReadingInput &input,
                                                     const std::optional<QString> &view)
{
    if (view)
        return JournalLogic::noteMarkers(*view, std::nullopt, input.now, true, zoneOf(input));
    return JournalLogic::noteMarkers(input.content, std::nullopt, input.now, false, zoneOf(input));
}

} // namespace

QList<JournalLogic::JournalNoteMarker> SidebarReading::markersOf(const SidebarReadingInput &input)
{
    return markersOfView(input, input.viewText());
}

SidebarReading SidebarReading::read(const SidebarReadingInput &input, const std::function<bool()> &stopped)
{
    const auto stop = [&stopped] { return stopped && stopped(); };
    SidebarReading reading;
    if (stop())
        return reading;
    const std::optional<QString> view = input.viewText();
    if (!view) {
        // The whole note: one pass for all three.
        JournalLogic::NoteOverview overview = JournalLogic::overview(input.content, input.now, zoneOf(input));
        reading.markers = std::move(overview.markers);
        reading.tags = std::move(overview.tags);
        reading.taskCount = overview.openTasks;
        return reading;
    }
    reading.markers = markersOfView(input, view);
    if (stop())
        return reading;
    reading.tags = JournalLogic::allTags(input.content);
    if (stop())
        return reading;
    reading.taskCount = JournalLogic::incompleteTaskCount(input.content);
    return reading;
}
