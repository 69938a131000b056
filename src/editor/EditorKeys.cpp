/*
 * Takes key presses before the text view does and turns some of them into editor actions through
 * the coordinator. keyPress first lets typed text open a line after a card and type over a list
 * glyph, then hands the key to commandKey. commandKey handles undo and redo, the slash menu's keys
 * while it is shown, Return and the journal's line joins, in that order. Return goes to the block
 * editing's newline hook or to a plain paragraph split, whose two halves then get their keys put
 * right in the same undo step.
 */
#include "editor/EditorKeys.h"

#include "editor/CardRowTyping.h"
#include "editor/EditorCoordinator.h"
#include "editor/EditorText.h"
#include "editor/NoteClipboard.h"
#include "editor/NoteTextView.h"
#include "editor/ReformatScope.h"
#include "markdown/AttributeKeys.h"
#include "theme/NoteStyle.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Shift and keypad modifiers are ignored, so Shift+Enter on the keypad counts as Return, while
// Ctrl+Return or Alt+Return does not.
bool isReturnKey(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers others = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && others == Qt::NoModifier;
}

} // namespace

bool EditorKeys::keyPress(QKeyEvent &event)
{
    NoteTextView &view = *m_coordinator.textView();
    // When the caret is not on a card's row, openLineBesideCard changes nothing. If typeOverGlyph
    // does not take the text, the key goes on to commandKey, which answers false for plain text so
    // the view types it.
    if (CardRowTyping::typesText(event) && !view.isReadOnly()) {
        openLineBesideCard();
        QTextCursor caret = view.textCursor();
        if (NoteClipboard::typeOverGlyph(caret, event.text(), NoteStyle(m_coordinator.inputs().theme))) {
            view.setTextCursor(caret);
            return true;
        }
    }
    return commandKey(&event);
}

void EditorKeys::openLineBesideCard()
{
    NoteTextView &view = *m_coordinator.textView();
    if (view.isReadOnly())
        return;
    QTextCursor caret = view.textCursor();
    {
        // The new line is made inside the reformatting scope, which ends before the undo glue, the
        // pending flag and the save below.
        const ReformatScope reformatting(m_coordinator);
        if (!CardRowTyping::openLineAfterCard(caret, m_coordinator.baseBlockFormat(), m_coordinator.baseCharFormat()))
            return;
        view.setTextCursor(caret);
        view.setCurrentCharFormat(m_coordinator.baseCharFormat());
    }
    // The new line and the text typed on it are one step for undo.
    m_coordinator.undoRunner().glueToTyping(caret.position());
    m_coordinator.setHasPendingLocalEdits(true);
    m_coordinator.scheduleSave();
}

bool EditorKeys::commandKey(QKeyEvent *event)
{
    NoteTextView &view = *m_coordinator.textView();
    // Undo and redo are checked before the slash menu, so they work while it is shown.
    if (event == QKeySequence::Undo) {
        m_coordinator.undo();
        return true;
    }
    if (event == QKeySequence::Redo) {
        m_coordinator.redo();
        return true;
    }
    // An unset isShown hook means the menu counts as hidden. Any key other than these four falls
    // through to the Return and join handling below.
    if (m_coordinator.slashMenu.isShown && m_coordinator.slashMenu.isShown()) {
        switch (event->key()) {
        case Qt::Key_Down:
            if (m_coordinator.slashMenu.moveSelection)
                m_coordinator.slashMenu.moveSelection(1);
            return true;
        case Qt::Key_Up:
            if (m_coordinator.slashMenu.moveSelection)
                m_coordinator.slashMenu.moveSelection(-1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
            // With no item selected the key is swallowed.
            if (m_coordinator.slashMenu.activateSelected)
                m_coordinator.slashMenu.activateSelected();
            return true;
        case Qt::Key_Escape:
            if (m_coordinator.slashMenu.dismiss)
                m_coordinator.slashMenu.dismiss();
            return true;
        default:
            break;
        }
    }
    // Shift+Return too: a line separator typed inside a paragraph is no line of the note.
    if (isReturnKey(event) && !view.isReadOnly() && !m_coordinator.isComposing()) {
        insertNewline();
        return true;
    }
    if (joinLines(event))
        return true;
    return false;
}

bool EditorKeys::joinLines(const QKeyEvent *event)
{
    NoteTextView &view = *m_coordinator.textView();
    // Backspace at a line start or Delete at a line end joins two paragraphs. The toolkit
    // removes that one line end outside any edit step, so the keys the joined paragraph
    // takes over could not join its undo step; done here, line end and keys undo together.
    const Qt::KeyboardModifiers others = event->modifiers() & ~Qt::KeypadModifier;
    const bool backspace = event->key() == Qt::Key_Backspace;
    // A join is taken only in journal mode, on an editable view, outside a composition, and with
    // no modifier but the keypad one.
    if (!m_coordinator.journalMode() || view.isReadOnly() || m_coordinator.isComposing() || others != Qt::NoModifier
        || (!backspace && event->key() != Qt::Key_Delete))
        return false;
    QTextCursor cursor = view.textCursor();
    // Backspace needs the caret at a paragraph start other than the document's start, Delete needs
    // it at a paragraph end other than the document's end. A selection or any other caret place is
    // left to the view.
    if (cursor.hasSelection() || (backspace ? !cursor.atBlockStart() || cursor.atStart()
                                            : !cursor.atBlockEnd() || cursor.atEnd()))
        return false;
    cursor.beginEditBlock();
    if (backspace)
        cursor.deletePreviousChar();
    else
        cursor.deleteChar();
    cursor.endEditBlock();
    view.setTextCursor(cursor);
    view.ensureCursorVisible();
    return true;
}

void EditorKeys::insertNewline()
{
    NoteTextView &view = *m_coordinator.textView();
    QTextDocument &document = *m_coordinator.document();
    // A hook answering true has done the whole Return, and no paragraph is inserted here.
    if (m_coordinator.handleNewline && m_coordinator.handleNewline(view))
        return;
    QTextCursor cursor = view.textCursor();
    // The normal change path runs inside: stamp, pending flag, save.
    cursor.insertBlock(cursor.blockFormat(), m_coordinator.baseCharFormat());
    view.setTextCursor(cursor);
    view.setCurrentCharFormat(m_coordinator.baseCharFormat());
    // After insertBlock the cursor sits at the start of the lower half, so the upper half is the
    // block before it. For example, splitting block 3 gives upper 3 and lower 4.
    const int lower = cursor.blockNumber();
    // The lower half is the last paragraph exactly when the split one was.
    resetLeakedBlockTerminator(lower - 1, lower, cursor.block() == document.lastBlock());
    view.ensureCursorVisible();
}

void EditorKeys::resetLeakedBlockTerminator(int upperBlock, int lowerBlock, bool wasLast)
{
    QTextDocument &document = *m_coordinator.document();
    // Qt copies the split paragraph's keys onto both halves; make them what a newline
    // typed into the text would have given.
    const QTextBlock upper = document.findBlockByNumber(upperBlock);
    const QTextBlock lower = document.findBlockByNumber(lowerBlock);
    if (!upper.isValid() || !lower.isValid())
        return;
    // Both values count text without paragraph terminators. Splitting "abc|de": upper length 4
    // gives offset 3, lower length 3 gives length 3 + 2 = 5, and splitRule chooses each half's
    // keys from these.
    const qsizetype offset = upper.length() - 1;
    const qsizetype length = offset + lower.length() - 1;
    const EditorText::SplitRule rule = EditorText::splitRule(offset, length, wasLast);

    const ReformatScope reformatting(m_coordinator);
    QTextCursor cursor(&document);
    // The previous edit block is joined only at the first real correction, so the fixes undo with
    // the Return. When both halves are already right, nothing joins it.
    bool open = false;
    auto apply = [&](const QTextBlock &block, EditorText::SplitKeys keys) {
        if (keys == EditorText::SplitKeys::keep)
            return;
        const QTextBlockFormat current = block.blockFormat();
        QTextBlockFormat wanted = m_coordinator.baseBlockFormat();
        // resetStructure keeps the date, section id and keys-above properties the half already
        // has, and puts everything else back to the base paragraph format.
        if (keys == EditorText::SplitKeys::resetStructure) {
            for (const int property :
                 {NoteKeys::noteDate.property, NoteKeys::noteSectionId.property, NoteKeys::keysAbove.property}) {
                if (current.hasProperty(property))
                    wanted.setProperty(property, current.property(property));
            }
        }
        const bool blockDiffers = current != wanted;
        // The character format is reset only on an empty paragraph (length 1, its terminator
        // alone), where the block's character format is what typing uses.
        const bool charDiffers = block.charFormat() != m_coordinator.baseCharFormat() && block.length() == 1;
        if (!blockDiffers && !charDiffers)
            return;
        if (!open) {
            cursor.joinPreviousEditBlock();
            open = true;
        }
        cursor.setPosition(block.position());
        if (blockDiffers)
            cursor.setBlockFormat(wanted);
        if (charDiffers)
            cursor.setBlockCharFormat(m_coordinator.baseCharFormat());
    };
    apply(upper, rule.upper);
    apply(lower, rule.lower);
    // The edit block is ended only if apply opened it.
    if (open)
        cursor.endEditBlock();
}
