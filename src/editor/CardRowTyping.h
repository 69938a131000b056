#pragma once

class QKeyEvent;
class QInputMethodEvent;
class QTextBlockFormat;
class QTextCharFormat;
class QTextCursor;

// A card is alone in its paragraph: that is how the note stores it, so text never stands
// beside one. The caret may still rest on a card's row (before or after the card, to move
// over it, delete it or open a line after it); text typed, composed or pasted there goes on
// a new line of its own right after the card, drawn where it is stored.
namespace CardRowTyping {

// Whether the caret (no selection) stands on a card's row.
bool isOnCardRow(const QTextCursor &caret);

// Whether `event` puts text at the caret: printable text without a command modifier.
bool typesText(const QKeyEvent &event);
// Whether `event` starts or ends a composition with text (a preedit or a commit string).
bool typesText(const QInputMethodEvent &event);

// Opens an empty line of look `block` and `text` after the card on the caret's row as one
// edit block and moves `caret` onto it. False (nothing changed) when the caret is not on a
// card's row.
bool openLineAfterCard(QTextCursor &caret, const QTextBlockFormat &block, const QTextCharFormat &text);

} // namespace CardRowTyping
