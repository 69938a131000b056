#pragma once

#include "markdown/MdDoc.h"

#include <optional>

class NoteStyle;
class QTextDocument;

// A divider or note-break line is stored as its marker alone ("---" or the note-break
// line): text typed into it (keys, an input method's commit, a paste, a line joined onto
// it) cannot be written on that line. Left in place, the note would show the dashes with
// the text while the save wrote the text without the line, so the divider would be gone
// from the journal the next time it is read.
//
// After each user edit the lines it touched are put right, as one step with the edit:
// what was typed before the dashes goes on a plain line above the divider, what was typed
// after or among them on a plain line below it, and the divider shows its dashes again.
// A divider whose dashes were all removed is a plain line; one with some dashes removed
// and nothing typed (Backspace at its end) is cleared to an empty plain line.
namespace DividerTyping {

// Puts right the divider and note-break lines among the blocks `edited` touched. Answers
// the caret's place after the change and the range of the text moved out of a divider
// (to be dated as typed), or nullopt when nothing needed it.
struct Result
{
    int caret = 0;
    TextRange moved;
};
std::optional<Result> putRight(QTextDocument &document, TextRange edited, int caret, const NoteStyle &style);

} // namespace DividerTyping
