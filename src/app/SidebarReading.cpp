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
    reading.markers = markersOf(input);
    if (stop())
        return reading;
    reading.tags = JournalLogic::allTags(input.content);
    if (stop())
        return reading;
    reading.taskCount = JournalLogic::incompleteTaskCount(input.content);
    return reading;
}
