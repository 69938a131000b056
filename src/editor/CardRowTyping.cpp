/*
 * Decides whether the caret stands on a card's row and whether a key or input method event would
 * put text there, then opens a new line after the card for that text. Only openLineAfterCard
 * changes the document, and only once isOnCardRow agrees.
 */
#include "editor/CardRowTyping.h"

#include "editor/TextHitTest.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace CardRowTyping {

bool isOnCardRow(const QTextCursor &caret)
{
    if (caret.hasSelection() || !caret.document())
        return false;
    const QTextBlock block = caret.block();
    return block.isValid() && TextHitTest::cardAt(*caret.document(), block.position()) != nullptr;
}

bool typesText(const QKeyEvent &event)
{
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = event.text();
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isPrint(); });
}

bool typesText(const QInputMethodEvent &event)
{
    return !event.preeditString().isEmpty() || !event.commitString().isEmpty();
}

bool openLineAfterCard(QTextCursor &caret, const QTextBlockFormat &block, const QTextCharFormat &text)
{
    if (!isOnCardRow(caret))
        return false;
    const QTextBlock card = caret.block();
    QTextCursor edit(caret.document());
    edit.beginEditBlock();
    // length() counts the block's separator, so minus one is the card's end: the new block opens
    // after the card, not before it.
    edit.setPosition(card.position() + card.length() - 1);
    edit.insertBlock(block, text);
    edit.endEditBlock();
    caret.setPosition(edit.position());
    return true;
}

} // namespace CardRowTyping
