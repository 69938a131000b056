/*
 * Runs the caret line's repairs after a user edit, card-alone first, then the list glyph. Each
 * repair is glued onto the edit's undo step. Changes go through while a ReformatScope is held on
 * the coordinator.
 */
#include "blocks/RowRepairs.h"

#include "blocks/BlockFormats.h"
#include "blocks/CardAloneRepair.h"
#include "blocks/ListGlyphRepair.h"
#include "editor/EditorCoordinator.h"
#include "editor/NoteTextView.h"
#include "editor/ReformatScope.h"
#include "editor/UndoRunner.h"

#include <QTextBlock>
#include <QTextDocument>

namespace RowRepairs {

bool apply(EditorCoordinator &coordinator, NoteTextView &view, int caret, const NoteStyle &style,
           const std::function<QTextBlockFormat(const MdCard &card)> &cardBlock)
{
    QTextDocument &document = *view.document();
    const BlockLook plain = BlockFormats::plain(style);
    const ReformatScope reformatting(coordinator);
    // Counted before any repair, so glueToPrevious can join the repair's steps with the edit.
    const int steps = document.availableUndoSteps();
    const CardAloneRepair::Looks looks{plain.block, plain.text,
                                       [&cardBlock](const BlockCardPtr &card) { return cardBlock(card->model()); }};
    if (CardAloneRepair::repair(document, caret, looks)) {
        coordinator.undoRunner().glueToPrevious(steps);
        return true;
    }
    const QTextBlock block = document.findBlock(caret);
    // When neither repair applies, nothing changed and false is returned.
    if (!ListGlyphRepair::isBroken(block))
        return false;
    if (ListGlyphRepair::repair(block, plain))
        coordinator.undoRunner().glueToPrevious(steps);
    // The caret's format is reset to the plain text format, so text typed next takes the plain
    // look.
    view.setCurrentCharFormat(plain.text);
    return true;
}

} // namespace RowRepairs
