#include "app/SidebarReading.h"

#include <system_error>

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

SidebarReadingAhead::SidebarReadingAhead(SidebarReadingInput input)
    : m_input(std::move(input))
{
    try {
        m_thread = std::thread([this] { m_reading = SidebarReading::read(m_input); });
    } catch (const std::system_error &) {
        // No thread to be had: whoever takes it reads the note itself.
    }
}

SidebarReadingAhead::~SidebarReadingAhead()
{
    if (m_thread.joinable())
        m_thread.join();
}

std::optional<SidebarReading> SidebarReadingAhead::take(const SidebarReadingInput &current)
{
    if (!m_thread.joinable())
        return std::nullopt;
    m_thread.join();
    // The same text (the note's own string, shared: the same characters), not merely an
    // equal one; the clock may have moved on by the few ms in between.
    const bool sameText = current.content.constData() == m_input.content.constData()
        && current.content.size() == m_input.content.size();
    if (!sameText || current.filter != m_input.filter || current.filteredIds != m_input.filteredIds
        || current.taskSnapshot != m_input.taskSnapshot)
        return std::nullopt;
    return std::move(m_reading);
}
