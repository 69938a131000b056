#include "blocks/JapaneseCalendar.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLocale>
#include <QSpinBox>
#include <QTextCharFormat>
#include <QToolButton>

namespace {

// Greys the days outside the allowed range on the page shown, and on the days of the
// neighbouring months it shows around the month.
void greyOutOfRange(QCalendarWidget &calendar)
{
    calendar.setDateTextFormat(QDate(), QTextCharFormat());
    const QDate first(calendar.yearShown(), calendar.monthShown(), 1);
    if (!first.isValid())
        return;
    QTextCharFormat disabled;
    disabled.setForeground(calendar.palette().brush(QPalette::Disabled, QPalette::Text));
    // Six weeks from the week before the month to two weeks after it cover every cell.
    for (QDate day = first.addDays(-7); day <= first.addMonths(1).addDays(14); day = day.addDays(1)) {
        if (day < calendar.minimumDate() || day > calendar.maximumDate())
            calendar.setDateTextFormat(day, disabled);
    }
}

} // namespace

namespace JapaneseCalendar {

void dress(QCalendarWidget &calendar)
{
    // A change of locale moves the keyboard's day in the grid: only when it differs (the
    // popover sets it before it selects its day).
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    if (calendar.locale() != japanese)
        calendar.setLocale(japanese);
    auto *year = calendar.findChild<QSpinBox *>(QStringLiteral("qt_calendar_yearedit"));
    auto *yearButton = calendar.findChild<QToolButton *>(QStringLiteral("qt_calendar_yearbutton"));
    auto *month = calendar.findChild<QToolButton *>(QStringLiteral("qt_calendar_monthbutton"));
    if (year && yearButton && month) {
        // The year button shows the year field's text, which now ends in 年.
        year->setSuffix(QStringLiteral("年"));
        yearButton->setText(year->text());
        if (auto *bar = qobject_cast<QHBoxLayout *>(month->parentWidget() ? month->parentWidget()->layout() : nullptr)) {
            bar->removeWidget(month);
            bar->insertWidget(bar->indexOf(yearButton) + 1, month);
        }
        // Room for "12月" and the drop marker beside it.
        month->setMinimumWidth(month->fontMetrics().horizontalAdvance(QStringLiteral("12月")) + 34);
    }
    greyOutOfRange(calendar);
    QObject::connect(&calendar, &QCalendarWidget::currentPageChanged, &calendar,
                     [&calendar](int, int) { greyOutOfRange(calendar); });
}

} // namespace JapaneseCalendar
