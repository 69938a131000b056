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

QList<JournalLogic::JournalNoteMarker> SidebarReading::markersOf(const SidebarReadingInput &input)
{
    const QTimeZone zone = input.zone.isValid() ? input.zone : QTimeZone::systemTimeZone();
    if (const std::optional<QString> filtered = input.viewText())
        return JournalLogic::noteMarkers(*filtered, std::nullopt, input.now, true, zone);
    return JournalLogic::noteMarkers(input.content, std::nullopt, input.now, false, zone);
}

SidebarReading SidebarReading::read(const SidebarReadingInput &input, const std::function<bool()> &stopped)
{
    const auto stop = [&stopped] { return stopped && stopped(); };
    SidebarReading reading;
    if (stop())
        return reading;
    const QTimeZone zone = input.zone.isValid() ? input.zone : QTimeZone::systemTimeZone();
    const std::optional<QString> view = input.viewText();
    if (!view) {
        // The whole note: one pass for all three.
        JournalLogic::NoteOverview overview = JournalLogic::overview(input.content, input.now, zone);
        reading.markers = std::move(overview.markers);
        reading.tags = std::move(overview.tags);
        reading.taskCount = overview.openTasks;
        return reading;
    }
    reading.markers = JournalLogic::noteMarkers(*view, std::nullopt, input.now, true, zone);
    if (stop())
        return reading;
    reading.tags = JournalLogic::allTags(input.content);
    if (stop())
        return reading;
    reading.taskCount = JournalLogic::incompleteTaskCount(input.content);
    return reading;
}
