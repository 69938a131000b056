#pragma once

#include "markdown/MdDoc.h"

#include <QTextBlockFormat>

#include <functional>

class EditorCoordinator;
class NoteStyle;
class NoteTextView;

// After an edit of the user's, what it left on the caret's line that the note cannot store
// as it is drawn is put right, as one undo step with the edit: text joined to a card's row
// goes back on a line of its own (CardAloneRepair), a list item whose drawn prefix lost a
// part becomes a plain line (ListGlyphRepair).
namespace RowRepairs {

// `cardBlock` gives a card's line look. True when the line at `caret` was repaired.
bool apply(EditorCoordinator &coordinator, NoteTextView &view, int caret, const NoteStyle &style,
           const std::function<QTextBlockFormat(const MdCard &card)> &cardBlock);

} // namespace RowRepairs
