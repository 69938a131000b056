#pragma once

class EditorCoordinator;
class QKeyEvent;

// The keys the editor takes before its text view does: text typed on a card's row (it goes
// on a new line after the card) or over a list item's drawn glyph, undo and redo, the slash
// menu's keys while it is shown, Return (a new paragraph with the keys a typed line break
// gives, or the block editing's own Return) and BackSpace at a line start or Delete at a
// line end in a journal (the join and the keys it carries are one undo step).
class EditorKeys
{
public:
    explicit EditorKeys(EditorCoordinator &coordinator)
        : m_coordinator(coordinator)
    {
    }
    EditorKeys(const EditorKeys &) = delete;
    EditorKeys &operator=(const EditorKeys &) = delete;

    // A key pressed in the view; answers whether it was taken.
    bool keyPress(QKeyEvent &event);
    // Text is about to be typed (a key or an input method's commit): on a card's row it
    // goes on a new line after the card, one undo step with the typing.
    void openLineBesideCard();

private:
    bool commandKey(QKeyEvent *event);
    bool joinLines(const QKeyEvent *event);
    void insertNewline();
    void resetLeakedBlockTerminator(int upperBlock, int lowerBlock, bool wasLast);

    EditorCoordinator &m_coordinator;
};
