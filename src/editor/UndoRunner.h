#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <optional>
#include <set>

class NoteTextView;
class QInputMethodEvent;
class QTextCursor;
class QTextDocument;

// Undo and redo of the editor's text as the user means the steps.
//
// A step the editor makes as typing begins (the journal stamp on a paragraph's first
// character, a line opened for text typed on a card's row) can be glued to the typing
// around it. The document's undo stack keeps such a step apart from the typed character
// before it and never merges the characters typed after it into it, so without the glue one
// word would be three steps: one undo takes them all, one redo gives them all back.
//
// After an undo or a redo that brings back or takes away a card, the caret stands after the
// card (not where the document's own undo puts it), and the view stays where it was as long
// as the caret is in it; after any other step the view only moves as far as it must to show
// the caret.
class UndoRunner : public QObject
{
    Q_OBJECT
public:
    explicit UndoRunner(QObject *parent = nullptr);

    // Follows `document`'s steps; forgets every glue of the document before.
    void attach(QTextDocument *document);
    // The undo stack was emptied.
    void reset();

    // The step the document made last is undone together with the typing that follows it at
    // `caret` (after the change), when that typing is the next step; with `stepsBefore` (the
    // undo steps before it was made), also with the step before it (the typed character the
    // stamp is for).
    void glueToTyping(int caret, std::optional<int> stepsBefore = std::nullopt);
    // The step the document made last goes with the step before it, which left `stepsBefore`
    // undo steps (a repair of what a keystroke left behind).
    void glueToPrevious(int stepsBefore);
    // An input method event is about to reach the view with `caret`, a composition running
    // or not. A composition over a selection removes the selection as it starts; with its
    // text (and any repair of what the removal broke) it is one user step: it ends with
    // endUserStep, or here when the composition is cancelled.
    void inputMethodEvent(const QInputMethodEvent &event, const QTextCursor &caret, bool composing);
    // The user's edit is done: a step begun above is one undo and one redo, whatever number
    // of steps the document made of it.
    void endUserStep();
    // A change by the user (not an undo or a redo) is done and the caret stands at `caret`.
    void userChanged(int caret);

    void undo(NoteTextView &view);
    void redo(NoteTextView &view);

private:
    void run(NoteTextView &view, bool undo);
    void commandAdded();

    QPointer<QTextDocument> m_document;
    QMetaObject::Connection m_added;
    // A glued step waiting for the typing after it: the undo steps with it, and the caret.
    struct Waiting
    {
        int steps = 0;
        int caret = 0;
    };
    std::optional<Waiting> m_waiting;
    // Glued pairs, each known by the undo steps counted once the glued step is made (the
    // typing that joins it is the next step).
    std::set<int> m_glued;
    // Where the user's step begun by an input method event started.
    std::optional<int> m_userStepStart;
};
