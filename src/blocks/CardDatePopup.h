#pragma once

#include "blocks/CardPopup.h"

#include <QDate>

#include <functional>
#include <optional>

class QCalendarWidget;

// The date popover of a card: a calendar in a card popup. A click on a day or Return picks
// it (the arrow keys only move through the days); a pick closes the popup.
class CardDatePopup : public CardPopup
{
    Q_OBJECT
public:
    CardDatePopup(QDate initial, std::optional<QDate> minimum, std::optional<QDate> maximum, QWidget *parent);

    // Runs once, with the picked day, after the popup has closed.
    std::function<void(QDate)> onPick;

    QCalendarWidget *calendar() const { return m_calendar; }

private:
    void pick(QDate day);

    QCalendarWidget *m_calendar = nullptr;
    bool m_picked = false;
};
