/*
 * Edits a toggle card's title and body in place through a multi-line editor over the card. begin
 * shows a closed toggle open through an editing model and fills the editor with the title, a line
 * break and the body. It hides the card's own text and puts the caret after the title. Each text
 * change re-splits the text into the editing model, redraws the card and re-places the editor, so
 * the card follows what is typed. finish clears the editing model and shows the text again before
 * deciding whether to commit.
 */
#include "blocks/InlineToggleEditSession.h"

#include "blocks/BlockEditor.h"
#include "blocks/InlineOverlay.h"
#include "cards/CardText.h"
#include "cards/ToggleTaskCards.h"
#include "editor/NoteTextView.h"
#include "theme/SystemColors.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

std::unique_ptr<InlineToggleEditSession> InlineToggleEditSession::begin(BlockEditor &blocks, const BlockCardPtr &card)
{
    // None when the card is not a toggle or canOpen refuses the editor.
    if (!dynamic_cast<ToggleAttachment *>(card.get()) || !canOpen(blocks))
        return nullptr;
    auto session = std::make_unique<InlineToggleEditSession>(blocks, card);
    ToggleAttachment &toggle = session->toggle();
    // A closed toggle opens first, so the editor covers the open card.
    if (!session->m_originalModel.isOpen) {
        ToggleModel open = session->m_originalModel;
        open.isOpen = true;
        toggle.setEditingModel(open);
        session->refreshCard();
    }
    // With no rectangle in the view, the open preview set above is taken back and the drawing
    // dropped, so the card is drawn from the stored toggle again.
    if (!session->cardViewRect()) {
        toggle.setEditingModel(std::nullopt);
        toggle.dropDrawing();
        return nullptr;
    }
    const ColorScheme scheme = blocks.coordinator()->inputs().theme.colorScheme();
    session->m_overlay = InlineOverlay::textEditor(CardText::font(14), SystemColors::color(SemanticColor::label, scheme));
    // The first line is the title, the layout split reads back.
    session->m_overlay->setPlainText(session->m_originalModel.title + u'\n' + session->m_originalModel.body);
    toggle.setHidesTextWhileEditing(true);
    session->refreshCard();
    session->start(session->m_overlay);
    // The caret goes to the end of the title.
    QTextCursor caret(session->m_overlay->document()->firstBlock());
    caret.movePosition(QTextCursor::EndOfBlock);
    session->m_overlay->setTextCursor(caret);
    // Connected only after setPlainText, so filling the editor does not run textChanged.
    connect(session->m_overlay, &QPlainTextEdit::textChanged, session.get(), &InlineToggleEditSession::textChanged);
    return session;
}

InlineToggleEditSession::InlineToggleEditSession(BlockEditor &blocks, const BlockCardPtr &card)
    : InlineEditSession(blocks, card)
    , m_originalModel(static_cast<ToggleAttachment &>(*card).toggle())
{
}

ToggleAttachment &InlineToggleEditSession::toggle() const
{
    return static_cast<ToggleAttachment &>(*card());
}

ToggleModel InlineToggleEditSession::split(const QString &text)
{
    const qsizetype lineEnd = text.indexOf(u'\n');
    // Example: "Buy\nmilk\neggs" gives title "Buy" and body "milk\neggs"; "Buy" alone gives an
    // empty body. The result is always open.
    if (lineEnd < 0)
        return ToggleModel{text, QString(), true};
    return ToggleModel{text.left(lineEnd), text.mid(lineEnd + 1), true};
}

QRectF InlineToggleEditSession::frameOver(const QRectF &card) const
{
    // Example: a card at 0,0 of 300 by 100 gives a frame at 34,7.5 of 252 by 84.5; on tiny cards
    // width and height are held at 1.
    const qreal x = card.left() + 34;
    const qreal y = card.top() + 7.5;
    return QRectF(x, y, std::max<qreal>(card.right() - x - 14, 1), std::max<qreal>(card.bottom() - y - 8, 1));
}

QString InlineToggleEditSession::enteredText() const
{
    return m_overlay ? InlineOverlay::rawText(*m_overlay) : QString();
}

void InlineToggleEditSession::textChanged()
{
    if (m_finished)
        return;
    // The card is redrawn before place, so the editor follows the card's new height.
    toggle().setEditingModel(split(enteredText()));
    refreshCard();
    place();
}

void InlineToggleEditSession::finish(bool commit)
{
    if (m_finished)
        return;
    const QString entered = enteredText();
    closeEditor();
    toggle().setHidesTextWhileEditing(false);
    // Clearing the editing model makes the card draw the stored toggle, so a cancel shows a closed
    // toggle closed again.
    toggle().setEditingModel(std::nullopt);
    refreshCard();
    if (!commit || !blocks())
        return;
    ToggleModel edited = split(entered);
    // A title is one line of the note.
    edited.title = singleLineTitle(edited.title);
    // Return at the end of the title starts the body on a line of its own, pushing the
    // line that was there down: the body never ends in empty lines the user did not see
    // as text.
    while (edited.body.endsWith(u'\n'))
        edited.body.chop(1);
    // A toggle that was closed counts as changed even with the same text, so committing it writes
    // it open.
    const bool unchanged = m_originalModel.isOpen && m_originalModel.title == edited.title && m_originalModel.body == edited.body;
    blocks()->commitCard(unchanged, card().get(), edited, QStringLiteral("トグルを編集"));
}
