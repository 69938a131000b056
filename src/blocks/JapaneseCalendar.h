#pragma once

class QCalendarWidget;

// The month calendars of the card popovers and sheets, as a Japanese reader expects them:
// the header reads year, then month ("2026年12月"), the month button keeps room for its drop
// marker, and the days outside the calendar's allowed range look disabled (they cannot be
// picked). Applied once the range is set; later pages keep the look.
namespace JapaneseCalendar {

void dress(QCalendarWidget &calendar);

} // namespace JapaneseCalendar
