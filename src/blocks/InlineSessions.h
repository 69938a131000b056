#pragma once

#include "blocks/InlineCodeEditSession.h"
#include "blocks/InlineEditSession.h"
#include "blocks/InlineTableCellEditSession.h"
#include "blocks/InlineTaskTitleEditSession.h"
#include "blocks/InlineToggleEditSession.h"

#include <QObject>
#include <QPointF>

#include <memory>

class BlockEditor;

// The inline edit sessions of one editor: at most one is open. Starting one commits the
// open one first; the editor's teardown and a remote change about to replace the text
// commit it too (the coordinator's hook), so nothing typed is lost. It opens the code,
// toggle and task editors of newly inserted cards and the cell editor of a clicked table
// cell.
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

    void endInlineCodeEdit(bool commit);
    void endInlineToggleEdit(bool commit);
    void endInlineTableCellEdit(bool cancel, FieldMovement movement);
    void endInlineTaskTitleEdit(bool cancel);
    // Commits every open session, in the teardown order.
    void commitAll();

    InlineCodeEditSession *inlineCodeEdit() const { return m_code.get(); }
    InlineTableCellEditSession *inlineTableCellEdit() const { return m_tableCell.get(); }
    InlineToggleEditSession *inlineToggleEdit() const { return m_toggle.get(); }
    InlineTaskTitleEditSession *inlineTaskTitleEdit() const { return m_taskTitle.get(); }
    bool hasOpenSession() const { return m_code || m_tableCell || m_toggle || m_taskTitle; }

private:
    enum class Kind { code, tableCell, toggle, taskTitle };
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
};
