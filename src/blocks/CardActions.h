#pragma once

#include "blocks/BlockFormats.h"
#include "blocks/CardFileServices.h"
#include "blocks/CardPopup.h"
#include "cards/BlockCard.h"

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>

#include <functional>
#include <optional>

class BlockEditor;
class InlineSessions;
class NoteTextView;
class TearLineAttachment;

// What clicks on cards do, and the date popover of tear-line and task cards (which the
// schedule card's day picker shares). A child of the block editor, installed with it.
//
// Every action finds its card by identity when it runs; a card that is no longer in the
// text (edited, or the note reloaded) is left alone.
class CardActions : public QObject
{
    Q_OBJECT
public:
    explicit CardActions(BlockEditor &blocks);

    // Takes the view's card click callbacks and installs the card menus.
    void install();
    static CardActions *of(const BlockEditor &blocks);

    CardFileServices services = CardFileServices::system();

    // Code: the inline editor. File: opened with its default application when the app
    // keeps it and it could run nothing, shown in the file manager otherwise. False for
    // the cards the view handles itself.
    bool handleAttachmentClick(const BlockCardPtr &card, const QRect &screenRect);
    void handleToggleClick(const BlockCardPtr &card, QPointF point, const QRectF &cardRect);
    void handleTaskClick(const BlockCardPtr &card, QPointF point, const QRectF &cardRect, const QRect &screenRect);

    // One date popover at a time: opening one closes the open one. A pick closes it, clears
    // it and hands the day on.
    void presentCardDatePicker(QDate initial, const QRect &screenRect, std::optional<QDate> minimum,
                               std::optional<QDate> maximum, std::function<void(QDate)> onPick);
    void presentTearLineDatePicker(const BlockCardPtr &card, const QRect &screenRect);
    void presentTaskDuePicker(const BlockCardPtr &card, const QRect &screenRect);
    std::optional<BlockFormats::DayBounds> tearLineDateBounds(const TearLineAttachment &card) const;
    CardPopup *cardDatePopover() const { return m_cardDatePopover; }

    // Opens a file card's file; the file-manager view for anything that could run.
    void openFileCard(const BlockCardPtr &card);

private:
    InlineSessions *sessions() const;
    NoteTextView *view() const;

    QPointer<BlockEditor> m_blocks;
    QPointer<CardPopup> m_cardDatePopover;
};
