#pragma once

#include "blocks/BlockFormats.h"
#include "blocks/CardFileServices.h"
#include "blocks/TagEditSession.h"
#include "blocks/TagEditorView.h"
#include "blocks/CardDatePopup.h"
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

// What clicks on cards do, the date popover of tear-line and task cards (which the
// schedule card's day picker shares) and the tag popover of tear-line cards. A child of
// the block editor, installed with it. One card popover is open at a time: opening one
// closes the other.
//
// Every action finds its card by identity when it runs; a card that is no longer in the
// text (edited, or the note reloaded) is left alone.
class CardActions : public QObject
{
    Q_OBJECT
public:
    explicit CardActions(BlockEditor &blocks);

    // Takes the view's card click callbacks and installs the card menus. The tag popover
    // joins the coordinator's commit of open card editors (before a remote change, a
    // reload and the teardown).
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
    CardDatePopup *cardDatePopover() const { return m_cardDatePopover; }

    // The tag popover of a tear-line card under `screenRect`; every change in it is written
    // at once ("タグを編集"). Nothing on a read-only view.
    void presentTearLineTagEditor(const BlockCardPtr &card, const QRect &screenRect);
    // The open tag popover, its session and its view; null while none is shown.
    CardPopup *tagEditPopover() const;
    TagEditSession *tagEditSession() const;
    TagEditorView *tagEditorView() const;
    // Adds what the tag popover's field holds, as Return would, and closes the popover: the
    // text it edits is about to be replaced.
    void commitTagEditor();

    // Opens a file card's file; the file-manager view for anything that could run.
    void openFileCard(const BlockCardPtr &card);

private:
    InlineSessions *sessions() const;
    NoteTextView *view() const;
    void closeCardPopovers();
    void closeTagEditor();

    QPointer<BlockEditor> m_blocks;
    QPointer<CardDatePopup> m_cardDatePopover;
    QPointer<CardPopup> m_tagEditPopover;
    QPointer<TagEditSession> m_tagEditSession;
    QPointer<TagEditorView> m_tagEditorView;
};
