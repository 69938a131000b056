#pragma once

#include "cards/BlockCard.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>

#include <optional>

class BlockEditor;
class QMenu;

// What clicks and the context menu of schedule cards do: the day header opens the date
// popover ("スケジュール表の日付を変更"), a row opens its inline editor, anything below the rows
// (or right of the day in the header band) opens a new row; the menu opens the schedule
// sheet. A child of the block editor, installed with it.
//
// Every action finds its card by identity when it runs; a card that is no longer in the
// text is left alone.
class ScheduleCardEditor : public QObject
{
    Q_OBJECT
public:
    explicit ScheduleCardEditor(BlockEditor &blocks);

    // Takes the view's schedule click and context-menu callbacks.
    void install();
    static ScheduleCardEditor *of(const BlockEditor &blocks);

    // Where a click lands on a schedule card of `rowCount` rows (point and card in the same
    // coordinates): the day header (up to 120 in and 34 down, edges included), a row, or
    // (none) a new row.
    struct ClickTarget
    {
        bool day = false;
        std::optional<int> row;
        bool operator==(const ClickTarget &) const = default;
    };
    static ClickTarget clickTarget(QPointF point, const QRectF &card, qsizetype rowCount);

    void handleScheduleClick(const BlockCardPtr &card, QPointF point, const QRectF &cardRect, const QRect &screenRect);
    // The date popover under the day of the card on screen at `screenRect`; the picked day
    // keeps the rows as they are.
    void presentScheduleDatePicker(const BlockCardPtr &card, const QRect &screenRect);
    QMenu *scheduleContextMenu(const BlockCardPtr &card);

private:
    QPointer<BlockEditor> m_blocks;
};
