#pragma once

#include "cards/BlockCard.h"
#include "markdown/MdCard.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class BlockEditor;
class CardSheetDialog;
class CodeEditSheet;
class ScheduleEditSheet;
class TableEditSheet;
class TaskEditSheet;
class ToggleEditSheet;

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

    CodeEditSheet *presentCodeEditor(const BlockCardPtr &card);
    // A table without rows opens as two rows of two empty cells.
    TableEditSheet *presentTableEditor(const BlockCardPtr &card);
    // The toggle keeps whether it is open.
    ToggleEditSheet *presentToggleEditor(const BlockCardPtr &card);
    // The due day that does not read opens as today with "期限あり" off.
    TaskEditSheet *presentTaskEditor(const BlockCardPtr &card);
    // A day that does not read opens as today, a row time that does not read as the time
    // now; the rows are sorted by time when written.
    ScheduleEditSheet *presentScheduleEditor(const BlockCardPtr &card);

    // The end of the application or of the editor: the open sheet's edit is written into its
    // card, as 完了 does, and the sheet ends. When that card is gone meanwhile (removed on
    // another device), the edited card goes in on a line of its own at the caret instead:
    // the sheet cannot stay up to be copied from.
    void commitOpenSheet();

private:
    template <typename Sheet>
    Sheet *shown(Sheet *sheet, const BlockCardPtr &card, const QString &undoName,
                 std::function<std::optional<MdCard>()> result);

    // Commits the open inline sessions, so that the sheet edits the card as the text has
    // it; answers the card that then stands where `card` stood (itself when no session
    // replaced it), or null when `card` is not in the text or not of `kind`.
    BlockCardPtr afterInlineSessions(const BlockCardPtr &card, BlockKind kind);

    QPointer<BlockEditor> m_blocks;
    // The sheet last shown and what it would write.
    QPointer<CardSheetDialog> m_sheet;
    std::function<std::optional<MdCard>()> m_result;
};
