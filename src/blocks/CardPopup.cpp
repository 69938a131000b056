#include "blocks/CardPopup.h"

#include <QCalendarWidget>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QPolygonF>
#include <QToolButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kMargin = 8;
constexpr int kGap = 4;

// A month arrow drawn in `colour`; the style's own arrows vary with the desktop's icon theme
// and are missing without one.
QIcon chevron(bool forward, const QColor &colour)
{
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

CardPopup::CardPopup(QDate initial, std::optional<QDate> minimum, std::optional<QDate> maximum, QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    m_calendar = new QCalendarWidget(this);
    m_calendar->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setGridVisible(false);
    if (minimum)
        m_calendar->setMinimumDate(*minimum);
    if (maximum)
        m_calendar->setMaximumDate(*maximum);
    m_calendar->setSelectedDate(initial);
    const QColor arrow = m_calendar->palette().color(QPalette::HighlightedText);
    const std::pair<const char *, bool> arrows[] = {{"qt_calendar_prevmonth", false}, {"qt_calendar_nextmonth", true}};
    for (const auto &[name, forward] : arrows)
        if (auto *button = m_calendar->findChild<QToolButton *>(QLatin1String(name)))
            button->setIcon(chevron(forward, arrow));
    layout->addWidget(m_calendar);
    // `selectionChanged` would also fire for each arrow key; only a click or Return picks.
    connect(m_calendar, &QCalendarWidget::clicked, this, &CardPopup::pick);
    connect(m_calendar, &QCalendarWidget::activated, this, &CardPopup::pick);
}

void CardPopup::showAt(const QRect &anchor)
{
    adjustSize();
    const QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    move(placement(sizeHint(), anchor, available));
    show();
    m_calendar->setFocus(Qt::PopupFocusReason);
}

QPoint CardPopup::placement(QSize size, const QRect &anchor, const QRect &available)
{
    int x = anchor.left() + (anchor.width() - size.width()) / 2;
    int y = anchor.bottom() + 1 + kGap;
    if (available.isValid()) {
        if (y + size.height() > available.bottom() + 1 && anchor.top() - kGap - size.height() >= available.top())
            y = anchor.top() - kGap - size.height();
        x = std::max(available.left(), std::min(x, available.right() + 1 - size.width()));
        y = std::max(available.top(), std::min(y, available.bottom() + 1 - size.height()));
    }
    return {x, y};
}

void CardPopup::pick(QDate day)
{
    if (m_picked || !day.isValid())
        return;
    m_picked = true;
    const std::function<void(QDate)> picked = onPick;
    close();
    if (picked)
        picked(day);
}
