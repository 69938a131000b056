/*
 * Builds a Japanese-locale calendar inside a card popup, bounded by the optional minimum and
 * maximum days, and replaces its month arrows with drawn chevrons. A click on a day or an
 * activation goes to pick(), which acts once: it closes the popup and then hands the day to
 * onPick.
 */
#include "blocks/CardDatePopup.h"

#include "blocks/JapaneseCalendar.h"

#include <QCalendarWidget>
#include <QLocale>
#include <QPainter>
#include <QPolygonF>
#include <QToolButton>

namespace {

// A month arrow drawn in `colour`; the style's own arrows vary with the desktop's icon theme
// and are missing without one.
QIcon chevron(bool forward, const QColor &colour)
{
    // A 32-pixel square at device ratio 2 gives 16 logical pixels that stay sharp on dense
    // screens; the polyline points below are in logical units.
    QPixmap pixmap(QSize(16, 16) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal tip = forward ? 10.5 : 5.5;
    const qreal back = forward ? 6 : 10;
    painter.drawPolyline(QPolygonF{{back, 3.5}, {tip, 8}, {back, 12.5}});
    return QIcon(pixmap);
}

} // namespace

CardDatePopup::CardDatePopup(QDate initial, std::optional<QDate> minimum, std::optional<QDate> maximum,
                             QWidget *parent)
    : CardPopup(parent)
{
    m_calendar = new QCalendarWidget(this);
    m_calendar->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setGridVisible(false);
    if (minimum)
        m_calendar->setMinimumDate(*minimum);
    if (maximum)
        m_calendar->setMaximumDate(*maximum);
    m_calendar->setSelectedDate(initial);
    JapaneseCalendar::dress(*m_calendar);
    const QColor arrow = m_calendar->palette().color(QPalette::HighlightedText);
    const std::pair<const char *, bool> arrows[] = {{"qt_calendar_prevmonth", false}, {"qt_calendar_nextmonth", true}};
    // The arrow buttons are found by the object names QCalendarWidget gives them; a button that is
    // not found keeps the style's icon.
    for (const auto &[name, forward] : arrows)
        if (auto *button = m_calendar->findChild<QToolButton *>(QLatin1String(name)))
            button->setIcon(chevron(forward, arrow));
    setContent(m_calendar, m_calendar);
    // `selectionChanged` would also fire for each arrow key; only a click or Return picks.
    connect(m_calendar, &QCalendarWidget::clicked, this, &CardDatePopup::pick);
    connect(m_calendar, &QCalendarWidget::activated, this, &CardDatePopup::pick);
}

void CardDatePopup::pick(QDate day)
{
    // The flag stops a later clicked or activated signal from calling onPick a second time; an
    // invalid day is ignored.
    if (m_picked || !day.isValid())
        return;
    m_picked = true;
    // Copied before close(): CardPopup sets delete-on-close, so close() schedules the popup's
    // deletion, and the copy keeps the callback apart from the popup's lifetime.
    const std::function<void(QDate)> picked = onPick;
    close();
    if (picked)
        picked(day);
}
