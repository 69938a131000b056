#pragma once

#include "blocks/InlineCodeEditSession.h"
#include "blocks/InlineEditSession.h"
#include "blocks/InlineScheduleRowEditSession.h"
#include "blocks/InlineTableCellEditSession.h"
#include "blocks/InlineTaskTitleEditSession.h"
#include "blocks/InlineToggleEditSession.h"
#include "blocks/InlineWishTitleEditSession.h"

#include <QObject>
#include <QPointF>

#include <memory>

class BlockEditor;

// The inline edit sessions of one editor: at most one is open. Starting one commits the
// open one first; the editor's teardown and a remote change about to replace the text
// commit it too (the coordinator's hook), so nothing typed is lost. It opens the code,
// toggle, task, wish and schedule editors of newly inserted cards (a schedule on a new row)
// and the cell editor of a clicked table cell.
class InlineSessions : public QObject
{
    Q_OBJECT
public:
    explicit InlineSessions(BlockEditor &blocks);
    ~InlineSessions() override;

    // Takes the coordinator's session hook, the inserted-card hook and the table-cell clicks.
    void install();
    static InlineSessions *of(const BlockEditor &blocks);

    void beginInlineCodeEdit(const BlockCardPtr &card);
    void beginInlineToggleEdit(const BlockCardPtr &card);
    void beginInlineTaskTitleEdit(const BlockCardPtr &card);
    // At a point of the note's document coordinates on the card.
    void beginInlineTableCellEdit(const BlockCardPtr &card, QPointF point);
    void beginInlineTableCellEdit(const BlockCardPtr &card, int row, int column);
    void beginInlineWishTitleEdit(const BlockCardPtr &card);
    // `row` none opens a new row under the last one.
    void beginInlineScheduleRowEdit(const BlockCardPtr &card, std::optional<int> row);

    void endInlineCodeEdit(bool commit);
    void endInlineToggleEdit(bool commit);
    void endInlineTableCellEdit(bool cancel, FieldMovement movement);
    void endInlineTaskTitleEdit(bool cancel);
    void endInlineWishTitleEdit(bool cancel);
    // Writes the row (unless cancelled); Return after an added row opens the next new row.
    void endInlineScheduleRowEdit(bool cancel, FieldMovement movement);
    // Commits every open session, in the teardown order.
    void commitAll();
    // Commits every open session and answers the card that then stands where `card` stood:
    // itself, or the card a session's commit put in its place; null when it is not in the
    // text or the card there is of another kind.
    BlockCardPtr commitAllKeeping(const BlockCardPtr &card);

    InlineCodeEditSession *inlineCodeEdit() const { return m_code.get(); }
    InlineTableCellEditSession *inlineTableCellEdit() const { return m_tableCell.get(); }
    InlineToggleEditSession *inlineToggleEdit() const { return m_toggle.get(); }
    InlineTaskTitleEditSession *inlineTaskTitleEdit() const { return m_taskTitle.get(); }
    InlineWishTitleEditSession *inlineWishTitleEdit() const { return m_wishTitle.get(); }
    InlineScheduleRowEditSession *inlineScheduleRowEdit() const { return m_scheduleRow.get(); }
    bool hasOpenSession() const
    {
        return m_code || m_tableCell || m_toggle || m_taskTitle || m_wishTitle || m_scheduleRow;
    }

private:
    enum class Kind { code, tableCell, toggle, taskTitle, wishTitle, scheduleRow };
    // Commits the open sessions of these kinds, in this order.
    void endFirst(std::initializer_list<Kind> order);
    template <typename Session>
    Session *store(std::unique_ptr<Session> &slot, std::unique_ptr<Session> session);
    // A finished session goes once control has left its own event handling.
    static void dispose(std::unique_ptr<InlineEditSession> session);

    QPointer<BlockEditor> m_blocks;
    std::unique_ptr<InlineCodeEditSession> m_code;
    std::unique_ptr<InlineTableCellEditSession> m_tableCell;
    std::unique_ptr<InlineToggleEditSession> m_toggle;
    std::unique_ptr<InlineTaskTitleEditSession> m_taskTitle;
    std::unique_ptr<InlineWishTitleEditSession> m_wishTitle;
    std::unique_ptr<InlineScheduleRowEditSession> m_scheduleRow;
};
