#pragma once

#include "blocks/InlineEditSession.h"
#include "model/CodeModel.h"

#include <memory>

class CodeAttachment;
class QPlainTextEdit;

// The code card edited in place: a multi-line editor over the card's text, in the card's
// fixed-pitch font. The card grows with the text as it is typed; the note keeps the old
// code until the session commits it as "コードを編集".
class InlineCodeEditSession : public InlineEditSession
{
    Q_OBJECT
public:
    // None when the card is not in the text.
    static std::unique_ptr<InlineCodeEditSession> begin(BlockEditor &blocks, const BlockCardPtr &card);

    // Restores the card; with `commit`, writes the entered code when it differs. Once.
    void finish(bool commit);
    QPlainTextEdit *overlay() const { return m_overlay; }
    QString enteredText() const;

    InlineCodeEditSession(BlockEditor &blocks, const BlockCardPtr &card);

protected:
    QRectF frameOver(const QRectF &card) const override;
    bool isField() const override { return false; }

private:
    void textChanged();
    CodeAttachment &code() const;

    CodeModel m_originalModel;
    QPlainTextEdit *m_overlay = nullptr;
};
