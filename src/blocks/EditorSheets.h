#pragma once

#include "cards/BlockCard.h"

#include <QObject>
#include <QPointer>

class BlockEditor;
class TableEditSheet;

// The presenters of the card editor sheets of one editor. Each opens its sheet
// window-modal over the editor's window with the card's current model, commits the
// sheet's result through the card write path under the card's undo name (nothing when it
// is unchanged; the card that stands for the same block when the text was rebuilt
// meanwhile) and ends the sheet; a cancel only ends it. Each answers the sheet it showed,
// or null when there is no window, the card is not in the text or is of another kind.
class EditorSheets : public QObject
{
    Q_OBJECT
public:
    explicit EditorSheets(BlockEditor &blocks);

    // Takes the block editor's hook for tables just inserted.
    void install();
    static EditorSheets *of(const BlockEditor &blocks);

    TableEditSheet *presentTableEditor(const BlockCardPtr &card);

private:
    // Commits the open inline sessions: a sheet edits the card as the text has it.
    void endInlineSessions();

    QPointer<BlockEditor> m_blocks;
};
