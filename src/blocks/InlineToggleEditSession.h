#pragma once

#include "blocks/InlineEditSession.h"
#include "model/ToggleModel.h"

#include <memory>

class QPlainTextEdit;
class ToggleAttachment;

// A toggle's title and body edited in place: one multi-line editor whose first line is the
// title and the rest the body. A closed toggle is shown open while the session lasts; a
// commit ("トグルを編集") leaves it open, a cancel restores it as it was.
class InlineToggleEditSession : public InlineEditSession
{
    Q_OBJECT
public:
    static std::unique_ptr<InlineToggleEditSession> begin(BlockEditor &blocks, const BlockCardPtr &card);

    // Title and body of the editor's text: the title is the first line (empty when there is
    // none), the body the remaining lines.
    static ToggleModel split(const QString &text);

    void finish(bool commit);
    QPlainTextEdit *overlay() const { return m_overlay; }
    QString enteredText() const;

    InlineToggleEditSession(BlockEditor &blocks, const BlockCardPtr &card);

protected:
    QRectF frameOver(const QRectF &card) const override;
    bool isField() const override { return false; }

private:
    void textChanged();
    ToggleAttachment &toggle() const;

    ToggleModel m_originalModel;
    QPlainTextEdit *m_overlay = nullptr;
};
