/*
 * Wires a block editor's sheet hooks to presenters that open an edit sheet for a table, code,
 * toggle, task or schedule card, and commits the open sheet when asked. Each presenter first
 * commits the inline sessions to get the card as the text now has it, builds its sheet from that
 * card's model, and passes the sheet with a result function through shown to the editor's
 * presentEditorSheet. shown remembers the sheet and its result function, so commitOpenSheet can
 * later accept the sheet and, when it is still up, insert the result as a block of its own. The
 * hooks hold this object through a QPointer, so a call after it is destroyed does nothing.
 */
#include "blocks/EditorSheets.h"

#include "blocks/BlockEditor.h"
#include "blocks/InlineSessions.h"
#include "blocks/CodeEditSheet.h"
#include "blocks/ScheduleEditSheet.h"
#include "blocks/TableEditSheet.h"
#include "blocks/TaskEditSheet.h"
#include "blocks/ToggleEditSheet.h"
#include "editor/NoteTextView.h"

// Parenting to the block editor ties this object's lifetime to it and lets of() find it as a
// direct child.
EditorSheets::EditorSheets(BlockEditor &blocks)
    : QObject(&blocks)
    , m_blocks(&blocks)
{
}

void EditorSheets::install()
{
    // With the block editor gone there is nothing to hook into, so no hook is set.
    if (!m_blocks)
        return;
    QPointer<EditorSheets> self(this);
    m_blocks->presentTableEditor = [self](const BlockCardPtr &card) {
        if (self)
            self->presentTableEditor(card);
    };
    m_blocks->presentCodeEditor = [self](const BlockCardPtr &card) {
        if (self)
            self->presentCodeEditor(card);
    };
    m_blocks->presentToggleEditor = [self](const BlockCardPtr &card) {
        if (self)
            self->presentToggleEditor(card);
    };
    m_blocks->presentTaskEditor = [self](const BlockCardPtr &card) {
        if (self)
            self->presentTaskEditor(card);
    };
    // The commit hook is set only when the editor has a coordinator; without one, commitOpenSheet
    // is not reached through it.
    if (EditorCoordinator *coordinator = m_blocks->coordinator()) {
        coordinator->commitCardSheet = [self] {
            if (self)
                self->commitOpenSheet();
        };
    }
}

EditorSheets *EditorSheets::of(const BlockEditor &blocks)
{
    // Answers the first direct child of this type, or null when none was created for this editor.
    return blocks.findChild<EditorSheets *>(QString(), Qt::FindDirectChildrenOnly);
}

BlockCardPtr EditorSheets::afterInlineSessions(const BlockCardPtr &card, BlockKind kind)
{
    if (!m_blocks || !card || card->kind() != kind)
        return nullptr;
    // With inline sessions present, the card comes from commitAllKeeping; without them, the card
    // itself is used only while it still has a position in the text.
    if (InlineSessions *sessions = InlineSessions::of(*m_blocks))
        return sessions->commitAllKeeping(card);
    return m_blocks->positionOfCard(card.get()) ? card : nullptr;
}

namespace {

ColorScheme schemeOf(const BlockEditor &blocks)
{
    // The light scheme is used when the editor has no coordinator to read the theme from.
    return blocks.coordinator() ? blocks.coordinator()->inputs().theme.colorScheme() : ColorScheme::light;
}

} // namespace

// Shows `sheet` through the block editor; the sheet while it is the one shown, else null.
template <typename Sheet>
Sheet *EditorSheets::shown(Sheet *sheet, const BlockCardPtr &card, const QString &undoName,
                           std::function<std::optional<MdCard>()> result)
{
    // After presentEditorSheet the sheet may be destroyed or may not be the editor's sheet window;
    // in either case nothing is remembered and null is answered.
    QPointer<Sheet> watched(sheet);
    m_blocks->presentEditorSheet(sheet, card, undoName, result);
    if (!watched || m_blocks->editorSheetWindow() != watched)
        return nullptr;
    m_sheet = watched.data();
    // Kept with the sheet so commitOpenSheet can build the same result later.
    m_result = std::move(result);
    return watched.data();
}

void EditorSheets::commitOpenSheet()
{
    CardSheetDialog *sheet = m_blocks ? m_blocks->editorSheetWindow() : nullptr;
    if (!sheet)
        return;
    sheet->accept();
    // When accept ends the sheet, nothing more is done here; only a sheet still shown after accept
    // goes on to the insert and the end below.
    if (!m_blocks || m_blocks->editorSheetWindow() != sheet)
        return;
    // Only the sheet that shown() remembered, with a result function, inserts anything; a result
    // of none, such as a table with no rows, inserts nothing.
    if (sheet == m_sheet && m_result) {
        if (const std::optional<MdCard> model = m_result())
            m_blocks->insertAttachmentBlock(*model);
    }
    // Reached in every case where the sheet was still up after accept, whether or not a block went
    // in.
    m_blocks->endEditorSheet();
}

TableEditSheet *EditorSheets::presentTableEditor(const BlockCardPtr &requested)
{
    const BlockCardPtr card = afterInlineSessions(requested, BlockKind::table);
    if (!card)
        return nullptr;
    // A table without rows shows an empty grid. Done on a grid still empty leaves the card
    // as it was: a table without rows has no text to be kept as.
    auto *sheet = new TableEditSheet(std::get<TableModel>(card->model()).rows, schemeOf(*m_blocks));
    QPointer<TableEditSheet> watched(sheet);
    return shown(sheet, card, QStringLiteral("テーブルを編集"), [watched]() -> std::optional<MdCard> {
        // A sheet already destroyed, or a grid with no rows, gives none, so nothing is written.
        if (!watched || watched->rows().isEmpty())
            return std::nullopt;
        return TableModel{watched->rows()};
    });
}

CodeEditSheet *EditorSheets::presentCodeEditor(const BlockCardPtr &requested)
{
    const BlockCardPtr card = afterInlineSessions(requested, BlockKind::code);
    if (!card)
        return nullptr;
    const CodeModel &code = std::get<CodeModel>(card->model());
    auto *sheet = new CodeEditSheet(code.text, code.language, schemeOf(*m_blocks));
    QPointer<CodeEditSheet> watched(sheet);
    return shown(sheet, card, QStringLiteral("コードを編集"), [watched]() -> std::optional<MdCard> {
        if (!watched)
            return std::nullopt;
        return CodeModel{watched->text(), watched->language()};
    });
}

ToggleEditSheet *EditorSheets::presentToggleEditor(const BlockCardPtr &requested)
{
    const BlockCardPtr card = afterInlineSessions(requested, BlockKind::toggle);
    if (!card)
        return nullptr;
    const ToggleModel &toggle = std::get<ToggleModel>(card->model());
    auto *sheet = new ToggleEditSheet(toggle.title, toggle.body, schemeOf(*m_blocks));
    QPointer<ToggleEditSheet> watched(sheet);
    // The open state is copied when the sheet opens, so the result keeps the state the toggle had
    // then; the sheet does not edit it.
    const bool isOpen = toggle.isOpen;
    return shown(sheet, card, QStringLiteral("トグルを編集"), [watched, isOpen]() -> std::optional<MdCard> {
        if (!watched)
            return std::nullopt;
        return ToggleModel{watched->titleText(), watched->bodyText(), isOpen};
    });
}

TaskEditSheet *EditorSheets::presentTaskEditor(const BlockCardPtr &requested)
{
    const BlockCardPtr card = afterInlineSessions(requested, BlockKind::task);
    if (!card)
        return nullptr;
    const TaskModel &task = std::get<TaskModel>(card->model());
    // A due day that is absent or does not parse gives none: the sheet opens with its due switch
    // off and today's date ready to use.
    const std::optional<QDate> due = task.due ? TaskModel::parseDay(*task.due) : std::nullopt;
    auto *sheet = new TaskEditSheet(task.title, task.done, due.has_value(), due.value_or(m_blocks->now().date()),
                                    schemeOf(*m_blocks));
    QPointer<TaskEditSheet> watched(sheet);
    return shown(sheet, card, QStringLiteral("タスクを編集"), [watched]() -> std::optional<MdCard> {
        if (!watched)
            return std::nullopt;
        const std::optional<QDate> day = watched->due();
        // With the due switch off the task is written without a due day; with it on, the day is
        // formatted back to text.
        return TaskModel{watched->taskTitle(), watched->isDone(),
                         day ? std::optional<QString>(TaskModel::formatDay(*day)) : std::nullopt};
    });
}

ScheduleEditSheet *EditorSheets::presentScheduleEditor(const BlockCardPtr &requested)
{
    const BlockCardPtr card = afterInlineSessions(requested, BlockKind::schedule);
    if (!card)
        return nullptr;
    const ScheduleModel &schedule = std::get<ScheduleModel>(card->model());
    // Read once, so the default day and the time given to the sheet come from the same instant.
    const QDateTime now = m_blocks->now();
    const QDate day = TaskModel::parseDay(schedule.day).value_or(now.date());
    auto *sheet = new ScheduleEditSheet(day, schedule.rows, now.time(), schemeOf(*m_blocks));
    QPointer<ScheduleEditSheet> watched(sheet);
    return shown(sheet, card, QStringLiteral("スケジュール表を編集"), [watched]() -> std::optional<MdCard> {
        if (!watched)
            return std::nullopt;
        // The model is normalized before it is returned, so what is written is always the
        // normalized form.
        return ScheduleModel{TaskModel::formatDay(watched->day()), watched->rows()}.normalized();
    });
}
