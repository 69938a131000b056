/*
 * Edits a code card in place with a plain-text overlay over the card in the note view. begin
 * accepts only a code attachment in an editable view whose card has a rect, fills the overlay with
 * the original code, hides the card's own text and puts the caret at the end. Each change of the
 * text becomes the card's editing model, so the card lays out again and the overlay is placed over
 * it anew. finish restores the card and, with commit, writes the entered code under the original
 * language.
 */
#include "blocks/InlineCodeEditSession.h"

#include "blocks/BlockEditor.h"
#include "blocks/InlineOverlay.h"
#include "cards/CardText.h"
#include "cards/TableCodeCards.h"
#include "editor/NoteTextView.h"
#include "theme/SystemColors.h"

#include <QPlainTextEdit>
#include <QTextCursor>

#include <algorithm>

std::unique_ptr<InlineCodeEditSession> InlineCodeEditSession::begin(BlockEditor &blocks, const BlockCardPtr &card)
{
    // Not a code attachment, or no writable text view, gives no session.
    if (!dynamic_cast<CodeAttachment *>(card.get()) || !canOpen(blocks))
        return nullptr;
    auto session = std::make_unique<InlineCodeEditSession>(blocks, card);
    // A card with no position or no rect in the view gives no session, before any overlay is made.
    if (!session->cardViewRect())
        return nullptr;
    const ColorScheme scheme = blocks.coordinator()->inputs().theme.colorScheme();
    session->m_overlay = InlineOverlay::textEditor(CardText::monoFont(14.5), SystemColors::color(SemanticColor::label, scheme));
    session->m_overlay->setPlainText(session->m_originalModel.text);
    // The card's own text is hidden so only the overlay's text shows over it.
    session->code().setHidesTextWhileEditing(true);
    session->refreshCard();
    session->start(session->m_overlay);
    session->m_overlay->moveCursor(QTextCursor::End);
    InlineCodeEditSession *self = session.get();
    // Connected after the text is set, so the initial text does not count as an edit.
    connect(session->m_overlay, &QPlainTextEdit::textChanged, self, &InlineCodeEditSession::textChanged);
    return session;
}

InlineCodeEditSession::InlineCodeEditSession(BlockEditor &blocks, const BlockCardPtr &card)
    : InlineEditSession(blocks, card)
    , m_originalModel(static_cast<CodeAttachment &>(*card).code())
{
}

CodeAttachment &InlineCodeEditSession::code() const
{
    return static_cast<CodeAttachment &>(*card());
}

QRectF InlineCodeEditSession::frameOver(const QRectF &card) const
{
    // Insets of 14 and 12 on each side, with width and height at least 1: a card 20 wide gives 1,
    // not -8.
    return QRectF(card.left() + 14, card.top() + 12, std::max<qreal>(card.width() - 28, 1),
                  std::max<qreal>(card.height() - 24, 1));
}

QString InlineCodeEditSession::enteredText() const
{
    // Without an overlay the entered text is empty.
    return m_overlay ? InlineOverlay::rawText(*m_overlay) : QString();
}

void InlineCodeEditSession::textChanged()
{
    // Edits arriving after finish are ignored.
    if (m_finished)
        return;
    // The card grows line by line with the text, and the editor with the card.
    code().setEditingModel(CodeModel{enteredText(), m_originalModel.language});
    refreshCard();
    place();
}

void InlineCodeEditSession::finish(bool commit)
{
    if (m_finished)
        return;
    // The text is read before closeEditor hides the overlay and schedules its deletion.
    const QString entered = enteredText();
    closeEditor();
    code().setHidesTextWhileEditing(false);
    // The card goes back to its stored model before any write.
    code().setEditingModel(std::nullopt);
    refreshCard();
    // The language is always the original one, and the first argument tells commitCard whether the
    // text is unchanged.
    if (commit && blocks())
        blocks()->commitCard(m_originalModel.text == entered, card().get(), CodeModel{entered, m_originalModel.language},
                             QStringLiteral("コードを編集"));
}
