#pragma once

#include "cards/BlockCard.h"

#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <functional>

class QTextDocument;

// A card is alone on its line: that is how the note stores it. An edit that joins a line to
// a card's row (Delete at the end of the row, BackSpace at the start of the line below,
// a selection from one into the other deleted or typed over) would leave text beside the
// card that the note stores on a line of its own; the text goes back on its own line
// instead, so what is drawn is what the note stores.
namespace CardAloneRepair {

struct Looks
{
    // The line text after a card goes on.
    QTextBlockFormat textBlock;
    QTextCharFormat text;
    // The line of `card`, before the journal keys of the line it was joined into.
    std::function<QTextBlockFormat(const BlockCardPtr &card)> cardBlock;
};

// Splits the paragraph at `position` where it holds a card beside text: the card on a line
// of its own, the text before it on the line it had, the text after it on a new line below.
// One edit block (the caller makes it one undo step with the edit that joined the lines).
// False (nothing changed) when the paragraph holds no card beside text.
bool repair(QTextDocument &document, int position, const Looks &looks);

} // namespace CardAloneRepair
