#pragma once

class EditorCoordinator;

// What the user typed that the note does not hold yet: an open card editor (an inline
// session over a card, the tag popover's typed tag) and the edit that waits for its save
// pause. Whatever takes the text away or ends the application (quit, a termination signal,
// the end of the desktop session, the last window closing, the editor's teardown, a remote
// change about to replace the text) commits all of it first. The card editors go before the
// save: their commit is itself an edit that waits for the save.
namespace PendingEdits {

// Commits every open card editor, then writes the pending edit into the note. Nothing
// happens once the editor is taken down.
void commitAll(EditorCoordinator &coordinator);
// The end of the application or of the editor: what an open card sheet holds goes into
// its card first (a sheet is window-modal: nothing else is open beside it), then all of
// the above.
void commitBeforeEnd(EditorCoordinator &coordinator);
// Commits every open card editor, leaving the save to its pause. Whatever places the caret
// elsewhere (a new note, a drop) calls it first: a commit puts the caret after its card,
// and one that came later, from the editor losing the focus, would take the caret back.
void commitCardEditors(EditorCoordinator &coordinator);

} // namespace PendingEdits
