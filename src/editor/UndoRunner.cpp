#include "editor/UndoRunner.h"

#include "editor/NoteTextView.h"
#include "editor/TextHitTest.h"

#include <QInputMethodEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>

UndoRunner::UndoRunner(QObject *parent)
    : QObject(parent)
{
}

void UndoRunner::attach(QTextDocument *document)
{
    if (m_document == document)
        return;
    disconnect(m_added);
    reset();
    m_document = document;
    if (document)
        m_added = connect(document, &QTextDocument::undoCommandAdded, this, &UndoRunner::commandAdded);
}

void UndoRunner::reset()
{
    m_waiting.reset();
    m_userStepStart.reset();
    m_glued.clear();
}

void UndoRunner::glueToTyping(int caret, std::optional<int> stepsBefore)
{
    if (!m_document)
        return;
    const int steps = m_document->availableUndoSteps();
    if (stepsBefore && *stepsBefore > 0 && *stepsBefore < steps)
        m_glued.insert(*stepsBefore);
    m_waiting = Waiting{steps, caret};
}

void UndoRunner::glueToPrevious(int stepsBefore)
{
    if (m_document && stepsBefore > 0 && stepsBefore < m_document->availableUndoSteps())
        m_glued.insert(stepsBefore);
}

void UndoRunner::inputMethodEvent(const QInputMethodEvent &event, const QTextCursor &caret, bool composing)
{
    if (!m_document)
        return;
    if (!composing && !event.preeditString().isEmpty() && caret.hasSelection())
        m_userStepStart = m_document->availableUndoSteps();
    else if (composing && event.preeditString().isEmpty() && event.commitString().isEmpty())
        endUserStep();
}

void UndoRunner::endUserStep()
{
    const std::optional<int> start = std::exchange(m_userStepStart, std::nullopt);
    if (!m_document || !start)
        return;
    const int steps = m_document->availableUndoSteps();
    for (int count = *start + 1; count < steps; ++count)
        m_glued.insert(count);
}

void UndoRunner::userChanged(int caret)
{
    if (!m_waiting || !m_document)
        return;
    const Waiting waiting = *m_waiting;
    const int steps = m_document->availableUndoSteps();
    if (steps == waiting.steps)
        return; // the glued step's own change, or one that joined it
    m_waiting.reset();
    // Typing right where the glued step left the caret, in its paragraph, is the one step
    // after it; anything else ends the wait.
    if (steps == waiting.steps + 1 && caret > waiting.caret
        && m_document->findBlock(caret).contains(waiting.caret))
        m_glued.insert(waiting.steps);
}

void UndoRunner::commandAdded()
{
    if (!m_document)
        return;
    // A new command stands at index steps - 1: every pair whose steps it replaced is gone.
    // The waiting pair is not in the set yet; its typing is this command.
    const int steps = m_document->availableUndoSteps();
    m_glued.erase(m_glued.lower_bound(steps - 1), m_glued.end());
}

void UndoRunner::undo(NoteTextView &view)
{
    run(view, true);
}

void UndoRunner::redo(NoteTextView &view)
{
    run(view, false);
}

void UndoRunner::run(NoteTextView &view, bool undo)
{
    QTextDocument *document = view.document();
    if (!document)
        return;
    m_waiting.reset();
    m_userStepStart.reset();
    // What the steps change, to find a card among it.
    int changedStart = -1;
    int changedEnd = -1;
    const QMetaObject::Connection watch =
        connect(document, &QTextDocument::contentsChange, this, [&](int position, int, int added) {
            changedStart = changedStart < 0 ? position : std::min(changedStart, position);
            changedEnd = std::max(changedEnd, position + added);
        });
    QScrollBar *bar = view.verticalScrollBar();
    const int scroll = bar->value();
    // A glued step goes with the typing after it: an undo that ends right after a glued step
    // takes it too, a redo that brings one back brings its typing too.
    if (undo) {
        do
            view.QTextEdit::undo();
        while (document->isUndoAvailable() && m_glued.count(document->availableUndoSteps()));
    } else {
        do
            view.QTextEdit::redo();
        while (document->isRedoAvailable() && m_glued.count(document->availableUndoSteps()));
    }
    disconnect(watch);
    if (changedStart < 0)
        return;

    const int end = std::min(changedEnd, document->characterCount() - 1);
    std::optional<int> afterCard;
    for (QTextBlock block = document->findBlock(changedStart); block.isValid() && block.position() < end;
         block = block.next()) {
        if (block.position() >= changedStart && TextHitTest::cardAt(*document, block.position())) {
            afterCard = block.position() + 1;
            break;
        }
    }
    if (!afterCard)
        return;
    QTextCursor caret(document);
    caret.setPosition(*afterCard);
    view.setTextCursor(caret);
    bar->setValue(scroll);
    view.ensureCursorVisible();
}
