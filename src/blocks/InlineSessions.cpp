/*
 * Keeps one slot for each kind of inline session and routes every begin and end through those
 * slots. install wires three hooks: the coordinator's commit hook, the inserted-card hook (falling
 * back to any earlier handler for the other block kinds) and table-cell clicks. Each begin commits
 * whatever is open, stores the new session and points its onEnd at the matching end method through
 * a QPointer guard. Each end moves the session out of its slot before finishing it, then disposes
 * of it. Table-cell and schedule-row ends also commit the result and may open the next editor on
 * the card now standing at the old position.
 */
#include "blocks/InlineSessions.h"

#include "blocks/BlockEditor.h"
#include "cards/ScheduleWishCards.h"
#include "cards/TableCodeCards.h"
#include "editor/NoteTextView.h"
#include "editor/TextHitTest.h"

// Parenting to the editor ties this object's lifetime to it, and lets of() find it as a direct
// child.
InlineSessions::InlineSessions(BlockEditor &blocks)
    : QObject(&blocks)
    , m_blocks(&blocks)
{
}

// Clearing onEnd stops sessions destroyed with the slots from calling end methods on this object
// while it is being destroyed.
InlineSessions::~InlineSessions()
{
    // Never finished by now only when the editor went without its teardown: nothing left
    // to commit to.
    for (InlineEditSession *session :
         std::initializer_list<InlineEditSession *>{m_code.get(), m_tableCell.get(), m_toggle.get(), m_taskTitle.get(),
                                                    m_wishTitle.get(), m_scheduleRow.get()})
        if (session)
            session->onEnd = nullptr;
}

InlineSessions *InlineSessions::of(const BlockEditor &blocks)
{
    // Looks only at direct children; gives null when no InlineSessions was created for this
    // editor.
    return blocks.findChild<InlineSessions *>(QString(), Qt::FindDirectChildrenOnly);
}

void InlineSessions::install()
{
    // Without an editor or coordinator, no hook is installed.
    if (!m_blocks || !m_blocks->coordinator())
        return;
    // Every hook holds a QPointer, so a hook that outlives this object does nothing.
    QPointer<InlineSessions> self(this);
    m_blocks->coordinator()->commitInlineSessions = [self] {
        if (self)
            self->commitAll();
    };
    // The earlier handler is captured by value and still runs for the block kinds not handled
    // here.
    m_blocks->openInsertedCard = [self, other = m_blocks->openInsertedCard](InsertBlock block, const BlockCardPtr &card) {
        if (!self)
            return;
        switch (block.kind()) {
        case InsertBlock::code:
            self->beginInlineCodeEdit(card);
            return;
        case InsertBlock::toggle:
            self->beginInlineToggleEdit(card);
            return;
        case InsertBlock::task:
            self->beginInlineTaskTitleEdit(card);
            return;
        case InsertBlock::wish:
            self->beginInlineWishTitleEdit(card);
            return;
        case InsertBlock::schedule:
            // A newly inserted schedule opens straight on a new row.
            self->beginInlineScheduleRowEdit(card, std::nullopt);
            return;
        default:
            if (other)
                other(block, card);
            return;
        }
    };
    if (NoteTextView *view = m_blocks->coordinator()->textView()) {
        view->onTableCellClick = [self](const BlockCardPtr &card, QPointF point) {
            if (self)
                self->beginInlineTableCellEdit(card, point);
        };
    }
}

void InlineSessions::dispose(std::unique_ptr<InlineEditSession> session)
{
    // release hands the session to Qt's deferred deletion, which runs once control is back in the
    // event loop.
    if (session)
        session.release()->deleteLater();
}

template <typename Session>
Session *InlineSessions::store(std::unique_ptr<Session> &slot, std::unique_ptr<Session> session)
{
    // Assigns even when begin returned null, which leaves the slot empty; the begin methods end
    // the previous session before calling this.
    slot = std::move(session);
    return slot.get();
}

// The code and toggle end methods take `commit` while the others take `cancel`, so true and false
// here both mean commit.
void InlineSessions::endFirst(std::initializer_list<Kind> order)
{
    for (const Kind kind : order) {
        switch (kind) {
        case Kind::code:
            endInlineCodeEdit(true);
            break;
        case Kind::tableCell:
            endInlineTableCellEdit(false, FieldMovement::none);
            break;
        case Kind::toggle:
            endInlineToggleEdit(true);
            break;
        case Kind::taskTitle:
            endInlineTaskTitleEdit(false);
            break;
        case Kind::wishTitle:
            endInlineWishTitleEdit(false);
            break;
        case Kind::scheduleRow:
            endInlineScheduleRowEdit(false, FieldMovement::none);
            break;
        }
    }
}

void InlineSessions::commitAll()
{
    // Code first, schedule row last; the order matters because each commit may write to the note
    // before the next one does.
    endFirst({Kind::code, Kind::tableCell, Kind::toggle, Kind::taskTitle, Kind::wishTitle, Kind::scheduleRow});
}

// The position is read before committing, because a session's commit can replace the card with a
// new object at the same place. For example, a card at 120 that is gone after commitAll is looked
// up at 120 again, and the card found there is returned only if it is of the same kind.
BlockCardPtr InlineSessions::commitAllKeeping(const BlockCardPtr &card)
{
    const std::optional<int> position = m_blocks && card ? m_blocks->positionOfCard(card.get()) : std::nullopt;
    if (!position)
        return nullptr;
    commitAll();
    // If the card is still in the text it is returned unchanged; if the editor is gone, the result
    // is null.
    if (!m_blocks || m_blocks->positionOfCard(card.get()))
        return m_blocks ? card : nullptr;
    QTextDocument *document = m_blocks->coordinator() ? m_blocks->coordinator()->document() : nullptr;
    BlockCardPtr now = document ? TextHitTest::cardAt(*document, *position) : nullptr;
    return now && now->kind() == card->kind() ? now : nullptr;
}

void InlineSessions::beginInlineCodeEdit(const BlockCardPtr &card)
{
    // The open cell is committed here too, not left to its field's focus-out.
    commitAll();
    if (!m_blocks)
        return;
    if (InlineCodeEditSession *session = store(m_code, InlineCodeEditSession::begin(*m_blocks, card))) {
        QPointer<InlineSessions> self(this);
        // Code and toggle sessions map onEnd's cancel to commit = !cancel, while task and wish
        // pass cancel through unchanged to end methods that take it directly.
        session->onEnd = [self](bool cancel, FieldMovement) {
            if (self)
                self->endInlineCodeEdit(!cancel);
        };
    }
}

void InlineSessions::beginInlineToggleEdit(const BlockCardPtr &card)
{
    // The same commits as commitAll, but with the toggle slot ended last.
    endFirst({Kind::code, Kind::tableCell, Kind::taskTitle, Kind::wishTitle, Kind::scheduleRow, Kind::toggle});
    if (!m_blocks)
        return;
    if (InlineToggleEditSession *session = store(m_toggle, InlineToggleEditSession::begin(*m_blocks, card))) {
        QPointer<InlineSessions> self(this);
        session->onEnd = [self](bool cancel, FieldMovement) {
            if (self)
                self->endInlineToggleEdit(!cancel);
        };
    }
}

void InlineSessions::beginInlineTaskTitleEdit(const BlockCardPtr &card)
{
    commitAll();
    if (!m_blocks)
        return;
    if (InlineTaskTitleEditSession *session = store(m_taskTitle, InlineTaskTitleEditSession::begin(*m_blocks, card))) {
        QPointer<InlineSessions> self(this);
        session->onEnd = [self](bool cancel, FieldMovement) {
            if (self)
                self->endInlineTaskTitleEdit(cancel);
        };
    }
}

void InlineSessions::beginInlineTableCellEdit(const BlockCardPtr &card, QPointF point)
{
    // Turns a click into a cell: the card's rectangle at its document position is in the same
    // coordinates as `point`, and cellAt clamps, so any point on or near the card gives a cell.
    const auto *table = dynamic_cast<const TableAttachment *>(card.get());
    if (!table || !m_blocks || !m_blocks->coordinator() || !m_blocks->coordinator()->textView())
        return;
    const std::optional<int> position = m_blocks->positionOfCard(card.get());
    if (!position)
        return;
    const QRectF rect = TextHitTest::cardRect(*m_blocks->coordinator()->document(), *position);
    const InlineTableCellEditSession::Cell cell = InlineTableCellEditSession::cellAt(table->table(), rect, point);
    beginInlineTableCellEdit(card, cell.row, cell.column);
}

void InlineSessions::beginInlineTableCellEdit(const BlockCardPtr &card, int row, int column)
{
    commitAll();
    if (!m_blocks)
        return;
    if (InlineTableCellEditSession *session =
            store(m_tableCell, InlineTableCellEditSession::begin(*m_blocks, card, {row, column}))) {
        QPointer<InlineSessions> self(this);
        session->onEnd = [self](bool cancel, FieldMovement movement) {
            if (self)
                self->endInlineTableCellEdit(cancel, movement);
        };
    }
}

void InlineSessions::beginInlineWishTitleEdit(const BlockCardPtr &card)
{
    commitAll();
    if (!m_blocks)
        return;
    if (InlineWishTitleEditSession *session = store(m_wishTitle, InlineWishTitleEditSession::begin(*m_blocks, card))) {
        QPointer<InlineSessions> self(this);
        session->onEnd = [self](bool cancel, FieldMovement) {
            if (self)
                self->endInlineWishTitleEdit(cancel);
        };
    }
}

void InlineSessions::beginInlineScheduleRowEdit(const BlockCardPtr &card, std::optional<int> row)
{
    commitAll();
    if (!m_blocks)
        return;
    if (InlineScheduleRowEditSession *session =
            store(m_scheduleRow, InlineScheduleRowEditSession::begin(*m_blocks, card, row))) {
        QPointer<InlineSessions> self(this);
        session->onEnd = [self](bool cancel, FieldMovement movement) {
            if (self)
                self->endInlineScheduleRowEdit(cancel, movement);
        };
    }
}

void InlineSessions::endInlineCodeEdit(bool commit)
{
    // Emptying the slot first makes a nested call, such as onEnd firing while finish takes the
    // focus away, find nothing and return.
    std::unique_ptr<InlineCodeEditSession> session = std::move(m_code);
    if (!session)
        return;
    session->finish(commit);
    dispose(std::move(session));
}

void InlineSessions::endInlineToggleEdit(bool commit)
{
    std::unique_ptr<InlineToggleEditSession> session = std::move(m_toggle);
    if (!session)
        return;
    session->finish(commit);
    dispose(std::move(session));
}

void InlineSessions::endInlineTaskTitleEdit(bool cancel)
{
    std::unique_ptr<InlineTaskTitleEditSession> session = std::move(m_taskTitle);
    if (!session)
        return;
    session->finish(!cancel);
    dispose(std::move(session));
}

void InlineSessions::endInlineTableCellEdit(bool cancel, FieldMovement movement)
{
    std::unique_ptr<InlineTableCellEditSession> session = std::move(m_tableCell);
    if (!session)
        return;
    // Finishes before disposing of the session; the result is none if it had already finished.
    const std::optional<InlineTableCellEditSession::Result> result = session->finish();
    dispose(std::move(session));
    // A cancelled session is still disposed of, but nothing is written.
    if (!result || cancel || !m_blocks)
        return;
    // The typed text is normalized first; a cell whose text comes out unchanged writes nothing,
    // but Tab still moves on.
    const QString value = InlineTableCellEditSession::cellText(result->newValue);
    if (value != result->originalValue) {
        const auto &card = static_cast<const TableAttachment &>(*result->card);
        TableModel edited = card.table();
        edited.rows[result->cell.row][result->cell.column] = value;
        m_blocks->commitCard(card.table() == edited, &card, edited, QStringLiteral("テーブルを編集"));
    }
    // Only Tab and Shift+Tab move to another cell; Return or losing the focus stops here.
    if (movement != FieldMovement::tab && movement != FieldMovement::backtab)
        return;
    // The next cell opens on the card now at the old place: the committed one.
    QTextDocument *document = m_blocks->coordinator() ? m_blocks->coordinator()->document() : nullptr;
    // The position must lie before the document's final paragraph separator, which characterCount
    // includes. For example, with a count of 50, positions 0 to 48 pass.
    if (!document || !result->locationBeforeCommit || *result->locationBeforeCommit >= document->characterCount() - 1)
        return;
    const BlockCardPtr now = TextHitTest::cardAt(*document, *result->locationBeforeCommit);
    const auto *table = dynamic_cast<const TableAttachment *>(now.get());
    if (!table)
        return;
    // The next cell is worked out on the table that is now in place; nextCell gives none past the
    // last cell or before the first, which ends the run.
    if (const auto next = InlineTableCellEditSession::nextCell(table->table(), result->cell, movement == FieldMovement::tab))
        beginInlineTableCellEdit(now, next->row, next->column);
}

void InlineSessions::endInlineWishTitleEdit(bool cancel)
{
    std::unique_ptr<InlineWishTitleEditSession> session = std::move(m_wishTitle);
    if (!session)
        return;
    session->finish(!cancel);
    dispose(std::move(session));
}

void InlineSessions::endInlineScheduleRowEdit(bool cancel, FieldMovement movement)
{
    std::unique_ptr<InlineScheduleRowEditSession> session = std::move(m_scheduleRow);
    if (!session)
        return;
    const std::optional<InlineScheduleRowEditSession::Result> result = session->finish();
    dispose(std::move(session));
    if (!result || cancel || !m_blocks)
        return;
    const InlineScheduleRowEditSession::Outcome outcome = InlineScheduleRowEditSession::outcome(
        result->originalModel, result->row, result->prefill, result->defaultTime, result->newValue, movement);
    const auto &card = static_cast<const ScheduleAttachment &>(*result->card);
    // The first argument tells commitCard whether the card already holds the outcome's model.
    m_blocks->commitCard(card.schedule() == outcome.model, &card, outcome.model, QStringLiteral("スケジュール表を編集"));
    if (!outcome.chain)
        return;
    // Rows are entered one after another: the next new row opens on the card the commit
    // put in place, until Return meets an untouched or blank new row.
    QTextDocument *document = m_blocks->coordinator() ? m_blocks->coordinator()->document() : nullptr;
    // The same bounds check as for table cells: the old position must still lie inside the text.
    if (!document || !result->locationBeforeCommit || *result->locationBeforeCommit >= document->characterCount() - 1)
        return;
    const BlockCardPtr now = TextHitTest::cardAt(*document, *result->locationBeforeCommit);
    // Each chained session can chain again, so the run ends only when outcome.chain is false.
    if (dynamic_cast<const ScheduleAttachment *>(now.get()))
        beginInlineScheduleRowEdit(now, std::nullopt);
}
