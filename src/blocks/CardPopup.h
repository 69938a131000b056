#pragma once

#include <QDate>
#include <QFrame>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

class QCalendarWidget;

// The date popover of a card: a calendar in a popup under the card's anchor. A click on a
// day or Return picks it (the arrow keys only move through the days); the popup closes on a
// pick, on Escape and on a click elsewhere, without a nested event loop.
class CardPopup : public QFrame
{
    Q_OBJECT
public:
    CardPopup(QDate initial, std::optional<QDate> minimum, std::optional<QDate> maximum, QWidget *parent);

    // Runs once, with the picked day, after the popup has closed.
    std::function<void(QDate)> onPick;

    QCalendarWidget *calendar() const { return m_calendar; }
    // Shows the popup centred under `anchor` (global coordinates).
    void showAt(const QRect &anchor);

    // The popup's top-left for a popup of `size` under `anchor`: centred, above the anchor
    // when there is no room below, kept inside `available`.
    static QPoint placement(QSize size, const QRect &anchor, const QRect &available);

private:
    void pick(QDate day);

    QCalendarWidget *m_calendar = nullptr;
    bool m_picked = false;
};
