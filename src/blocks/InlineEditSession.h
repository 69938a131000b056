#pragma once

#include "cards/BlockCard.h"

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <optional>

class BlockEditor;
class NoteTextView;
class QWidget;

// What ends a one-line field besides the focus: Return, Tab and Shift+Tab.
enum class FieldMovement { none, returnKey, tab, backtab };

// One inline edit of a card: an editor laid over the card inside the note's viewport. It
// never edits the note while it is open; it ends in a commit through the card write path or
// in a restore. The session asks its owner to end it (`onEnd`): Escape cancels, losing the
// keyboard focus commits (not when the window is deactivated or a popup takes the focus),
// and in a one-line field Return, Tab and Shift+Tab commit. The editor follows the card
// when the note scrolls, lays out again or is resized.
class InlineEditSession : public QObject
{
    Q_OBJECT
public:
    InlineEditSession(BlockEditor &blocks, BlockCardPtr card);
    ~InlineEditSession() override;

    const BlockCardPtr &card() const { return m_card; }
    QWidget *editor() const { return m_editor; }
    bool isFinished() const { return m_finished; }

    // Whether a session can open in this editor: it has a text view that takes edits.
    static bool canOpen(const BlockEditor &blocks);

    // Asks the owner to end the session; the owner clears its slot, then finishes it.
    std::function<void(bool cancel, FieldMovement movement)> onEnd;

    // The card's rectangle in the viewport's coordinates; none when it left the text.
    std::optional<QRectF> cardViewRect() const;
    // Puts the editor on the card again.
    void place();

protected:
    // The editor's frame over a card rectangle.
    virtual QRectF frameOver(const QRectF &card) const = 0;
    // One-line fields take Return, Tab and Shift+Tab as the end of editing.
    virtual bool isField() const = 0;

    // Lays `editor` over the card and gives it the keyboard focus.
    void start(QWidget *editor);
    // Takes the editor away (hidden now, deleted later) and gives the focus back to the
    // note; once.
    void closeEditor();
    // Draws the card again from its current state.
    void refreshCard();

    BlockEditor *blocks() const { return m_blocks; }
    NoteTextView *view() const;
    bool eventFilter(QObject *watched, QEvent *event) override;

    bool m_finished = false;

private:
    QPointer<BlockEditor> m_blocks;
    BlockCardPtr m_card;
    QPointer<QWidget> m_editor;
};
