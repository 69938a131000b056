#pragma once

#include "blocks/InlineEditSession.h"

#include <QString>

#include <memory>

class QLineEdit;
class TaskAttachment;

// A task's title edited in place: a one-line field over the title, between the check box
// and the due day. A changed title is committed as "タスクを編集".
class InlineTaskTitleEditSession : public InlineEditSession
{
    Q_OBJECT
public:
    static std::unique_ptr<InlineTaskTitleEditSession> begin(BlockEditor &blocks, const BlockCardPtr &card);

    // The field's frame over a task card: from the check box to 96 before the right edge
    // with a due day (14 without), at least 40 wide, 22 high on the card's middle.
    static QRectF fieldFrame(const QRectF &card, bool hasDue);

    void finish(bool commit);
    QLineEdit *field() const { return m_field; }

    InlineTaskTitleEditSession(BlockEditor &blocks, const BlockCardPtr &card);

protected:
    QRectF frameOver(const QRectF &card) const override;
    bool isField() const override { return true; }

private:
    TaskAttachment &task() const;

    QString m_originalValue;
    QLineEdit *m_field = nullptr;
};
