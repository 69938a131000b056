/*
 * Checks the modal sheets that EditorSheets opens for code, table, toggle, task and schedule
 * cards. Each test presents a sheet on a card of an opened note, activates it and edits its fields
 * as a user would. It then closes the sheet by Ctrl+Return through confirm, by Escape, or by
 * onDone and onCancel. Afterwards it checks the stored markdown, the undo action name, pending
 * edits and where focus went. Confirming writes the sheet's values into the card as one named undo
 * step, while Escape or an unchanged value leaves no step. Remote changes made while a sheet is up
 * rebuild the cards, and the edit must then land on the card for the same block or beep.
 */
#include "BlockEditFixture.h"

#include "blocks/CodeEditSheet.h"
#include "blocks/EditorSheets.h"
#include "blocks/InlineSessions.h"
#include "blocks/ScheduleEditSheet.h"
#include "blocks/TableEditSheet.h"
#include "blocks/TaskEditSheet.h"
#include "blocks/ToggleEditSheet.h"

#include <QLabel>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>

using namespace EditorTestSupport;

namespace {

// The offscreen platform does not activate a dialog it shows; a desktop does. Window
// shortcuts and focus need the active window.
bool activate(QWidget *sheet)
{
    // Makes the sheet the active window and waits for it; false means it never became active, so
    // callers stop there.
    QApplication::setActiveWindow(sheet);
    return QTest::qWaitForWindowActive(sheet);
}

// A code card with language "py", after a plain line so the card is not at position 0.
const QString kCode = QStringLiteral("intro\n```py\nprint(1)\n```");

class EditorSheetsTest : public BlockEditFixture
{
protected:
    // The EditorSheets attached to this fixture's blocks.
    EditorSheets *sheets() { return EditorSheets::of(*blocks); }

    // Escape on a sheet: the note is unchanged to the byte, no undo step, the focus is back.
    void expectEscapeChangesNothing(CardSheetDialog *sheet, const QString &before)
    {
        // The undo step count before Escape, compared afterwards to show the cancel added none.
        const int steps = undoSteps();
        // Escape goes to whichever widget holds focus, as a real key press would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_FALSE(blocks->editorSheetWindow());
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(undoSteps(), steps);
        EXPECT_FALSE(coordinator->hasPendingLocalEdits());
        EXPECT_EQ(markdown(), before);
        // Focus is back on the host's editor view after the sheet closes.
        EXPECT_EQ(host->focusWidget(), view);
    }

    void confirm()
    {
        // Ctrl+Return confirms; a plain Return stays with the field, as the tests below check.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
    }

    // The code sheet opened on kCode's card, with "+a" typed and "日本" composed into it
    // (the sheet holds "print(1)+a日本"); null when the sheet does not come up.
    CodeEditSheet *openCodeSheetAndType()
    {
        openBlocks(kCode);
        CodeEditSheet *sheet = sheets()->presentCodeEditor(cardsOf(*view->document()).at(0));
        // Returning null lets each caller stop with ASSERT_TRUE.
        if (!activate(sheet))
            return nullptr;
        QTest::keyClicks(sheet->codeEditor(), QStringLiteral("+a"));
        sendPreedit(sheet->codeEditor(), QStringLiteral("にほん"));
        sendCommit(sheet->codeEditor(), QStringLiteral("日本"));
        return sheet;
    }
};

// A header row, the separator and one body row, after a plain line.
const QString kTable = QStringLiteral("intro\n| 項目 | 値 |\n| --- | --- |\n| 体重 | 60 |");

} // namespace

// Table ----------------------------------------------------------------------------------

TEST_F(EditorSheetsTest, tableSheetOpensOnTheFirstCellAndWritesTheEditedTable)
{
    openBlocks(kTable);
    TableEditSheet *sheet = sheets()->presentTableEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(activate(sheet));
    // Window-modal and parented to the view's window.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), view->window());
    EXPECT_EQ(sheet->title(), QStringLiteral("テーブルを編集"));
    EXPECT_EQ(QApplication::focusWidget(), sheet->cellField(0, 0));
    // Only header cells show the placeholder; body cells have none.
    EXPECT_EQ(sheet->cellField(0, 1)->placeholderText(), QStringLiteral("見出し"));
    EXPECT_EQ(sheet->cellField(1, 1)->placeholderText(), QString());
    EXPECT_EQ(sheet->addRowButton()->toolTip(), QStringLiteral("行を追加"));
    EXPECT_EQ(sheet->addColumnButton()->accessibleName(), QStringLiteral("列を追加"));
    EXPECT_EQ(sheet->removeRowButton()->toolTip(), QStringLiteral("最後の行を削除"));
    EXPECT_EQ(sheet->removeColumnButton()->toolTip(), QStringLiteral("最後の列を削除"));
    EXPECT_FALSE(sheet->removeRowButton()->isEnabled()); // header and one body row
    // Two columns, so one can still be removed.
    EXPECT_TRUE(sheet->removeColumnButton()->isEnabled());

    // The new column is index 2; its header cell is filled through an input-method commit.
    sheet->addColumnButton()->click();
    sendCommit(sheet->cellField(0, 2), QStringLiteral("メモ"));
    // Return goes down the column; in the last row it appends one.
    sheet->cellField(1, 2)->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), sheet->cellField(1, 2));
    // Worked example: (1,2) is in the last row, so Return appends a third row and moves focus to
    // (2,2).
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(sheet->model().rowCount(), 3);
    EXPECT_EQ(sheet->focusedCell(), (TableEditModel::Cell{2, 2}));
    EXPECT_TRUE(blocks->editorSheetWindow()); // a plain Return confirms nothing
    // A pipe typed into a cell is written as typed, as the expected markdown shows.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("a|b"));
    EXPECT_TRUE(sheet->removeRowButton()->isEnabled());

    confirm();
    EXPECT_FALSE(blocks->editorSheetWindow());
    // The old body row gets an empty cell for the new column; the new row is empty in the first
    // two columns and holds "a|b" in the third.
    EXPECT_EQ(markdown(), QStringLiteral("intro\n| 項目 | 値 | メモ |\n| --- | --- | --- |\n| 体重 | 60 |  |\n|  |  | a|b |\n"));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("テーブルを編集"));
    EXPECT_EQ(host->focusWidget(), view);
}

TEST_F(EditorSheetsTest, tableSheetEscapeAndPlainReturnChangeNothing)
{
    openBlocks(kTable);
    const QString before = markdown();
    TableEditSheet *sheet = sheets()->presentTableEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(activate(sheet));
    // Several kinds of change are made before Escape, so Escape must discard more than one cell
    // edit.
    QTest::keyClicks(sheet->cellField(1, 0), QStringLiteral("x"));
    sheet->addRowButton()->click();
    sheet->removeColumnButton()->click();
    // Return in the header cell and on the sheet itself both leave it open.
    QTest::keyClick(sheet->cellField(0, 0), Qt::Key_Return);
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    expectEscapeChangesNothing(sheet, before);
}

TEST_F(EditorSheetsTest, tableSheetCellsStayOnOneLineAndAnUnchangedTableMakesNoStep)
{
    openBlocks(kTable);
    TableEditSheet *sheet = sheets()->presentTableEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(activate(sheet));
    // Confirming an unchanged table adds no undo step and no pending edit.
    const int steps = undoSteps();
    confirm();
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());

    // A fresh sheet on the card as it stands after the first one closed.
    sheet = sheets()->presentTableEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(activate(sheet));
    QApplication::clipboard()->setText(QStringLiteral("two\nlines"));
    sheet->cellField(1, 1)->selectAll();
    // The pasted line break is stored as a space, keeping the cell on one table line.
    sheet->cellField(1, 1)->paste();
    confirm();
    EXPECT_EQ(markdown(), QStringLiteral("intro\n| 項目 | 値 |\n| --- | --- |\n| 体重 | two lines |\n"));
}

TEST_F(EditorSheetsTest, tableSheetOfAnEmptyTableAndOfAOneColumnTable)
{
    // One column and one body row: neither remove button is enabled, so the only column and body
    // row cannot go.
    openBlocks(QStringLiteral("| a |\n| --- |\n| 1 |"));
    TableEditSheet *sheet = sheets()->presentTableEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->removeColumnButton()->isEnabled());
    EXPECT_FALSE(sheet->removeRowButton()->isEnabled());
    // onCancel closes the sheet without writing.
    sheet->onCancel();

    // A sheet built with no rows has no cell (0,0); adding a row gives one row with a single empty
    // cell.
    TableEditSheet table({}, ColorScheme::light);
    EXPECT_FALSE(table.cellField(0, 0));
    table.addRowButton()->click();
    EXPECT_EQ(table.rows(), (QList<QStringList>{{QString()}}));
}

TEST_F(EditorSheetsTest, tableSheetEditLandsOnTheRebuiltCardAfterARemoteChange)
{
    openBlocks(kTable);
    TableEditSheet *sheet = sheets()->presentTableEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(activate(sheet));
    // Cell (1,1) holds "60", so typing "1" makes "601".
    QTest::keyClicks(sheet->cellField(1, 1), QStringLiteral("1"));
    // The coordinator is told a remote change is coming before the note is rewritten from outside.
    coordinator->cloudSyncWillApplyRemote();
    changeNoteFromOutside(QStringLiteral("from another device\n") + kTable);
    // The remote text only adds a line above, so the edit lands on the rebuilt table card without
    // a beep.
    confirm();
    EXPECT_EQ(beeps, 0);
    EXPECT_FALSE(blocks->editorSheetWindow());
    EXPECT_EQ(markdown(),
              QStringLiteral("from another device\nintro\n| 項目 | 値 |\n| --- | --- |\n| 体重 | 601 |\n"));

    sheet = sheets()->presentTableEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(activate(sheet));
    // This sheet opens on the rebuilt card, which now holds "601", so its cell reads "6012".
    QTest::keyClicks(sheet->cellField(1, 1), QStringLiteral("2"));
    // This time the table's own cell changed on the other side.
    changeNoteFromOutside(QStringLiteral("intro\n| 項目 | 値 |\n| --- | --- |\n| 体重 | 59 |\n"));
    confirm();
    // The table changed on the other side too: nothing written, the sheet up with its text.
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(blocks->editorSheetWindow(), sheet);
    EXPECT_TRUE(sheet->noteLabel()->isVisible());
    // The sheet keeps its text, so the edit is not lost.
    EXPECT_EQ(sheet->cellField(1, 1)->text(), QStringLiteral("6012"));
    // The stored note stays as the remote change left it.
    EXPECT_EQ(markdown(), QStringLiteral("intro\n| 項目 | 値 |\n| --- | --- |\n| 体重 | 59 |\n"));
    sheet->onCancel();
    EXPECT_FALSE(blocks->editorSheetWindow());
}

TEST_F(EditorSheetsTest, aTableInsertedFromTheSlashMenuOpensItsSheet)
{
    openBlocks(QStringLiteral("abc"));
    view->setFocus();
    QTextCursor cursor = view->textCursor();
    // The caret goes to the end of "abc", so the table is inserted after the text.
    cursor.movePosition(QTextCursor::End);
    view->setTextCursor(cursor);
    // Inserting a table opens its sheet at once, with focus on the first cell.
    blocks->insert(InsertBlock::table);
    auto *sheet = qobject_cast<TableEditSheet *>(blocks->editorSheetWindow());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(activate(sheet));
    EXPECT_EQ(QApplication::focusWidget(), sheet->cellField(0, 0));
    sendCommit(sheet->cellField(0, 0), QStringLiteral("見"));
    confirm();
    // Only the typed header text is checked.
    EXPECT_TRUE(markdown().contains(QStringLiteral("| 見")));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("テーブルを編集"));
}

// Code -----------------------------------------------------------------------------------

TEST_F(EditorSheetsTest, codeSheetTakesTheCodeAndATrimmedLanguage)
{
    openBlocks(kCode);
    CodeEditSheet *sheet = sheets()->presentCodeEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(activate(sheet));
    EXPECT_EQ(sheet->title(), QStringLiteral("コードを編集"));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(QApplication::focusWidget(), sheet->codeEditor());
    // The fence's "py" shows in the language field.
    EXPECT_EQ(sheet->languageField()->text(), QStringLiteral("py"));
    EXPECT_EQ(sheet->languageField()->placeholderText(), QStringLiteral("（任意）例: swift"));
    EXPECT_EQ(sheet->languageField()->width(), 220);

    // Return is a line break in the code, never a confirmation.
    QTextCursor cursor = sheet->codeEditor()->textCursor();
    cursor.movePosition(QTextCursor::End);
    sheet->codeEditor()->setTextCursor(cursor);
    // Two Returns at the end of the code add two line breaks, and the sheet stays open.
    QTest::keyClick(sheet->codeEditor(), Qt::Key_Return);
    QTest::keyClick(sheet->codeEditor(), Qt::Key_Return);
    EXPECT_TRUE(blocks->editorSheetWindow());
    // Leading and trailing spaces and tabs are trimmed on confirm, giving "python".
    sheet->languageField()->setText(QStringLiteral(" \tpython\t "));
    // Focus goes back to the code editor, so Ctrl+Return is sent from there.
    sheet->codeEditor()->setFocus();
    confirm();
    EXPECT_FALSE(blocks->editorSheetWindow());
    // The code is "print(1)" plus two line breaks, then the closing fence on a line of its own.
    EXPECT_EQ(markdown(), QStringLiteral("intro\n```python\nprint(1)\n\n\n```\n"));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("コードを編集"));
    EXPECT_EQ(host->focusWidget(), view);
}

TEST_F(EditorSheetsTest, codeSheetKeepsBlankLinesAndNoBreakSpacesAndAnEmptyLanguage)
{
    // A leading line break, a no-break space and two trailing line breaks, all to be kept as they
    // are.
    const QString code = QStringLiteral("\n  a\u00a0b\n\n");
    openBlocks(QStringLiteral("intro\n") + CodeModel{code, QStringLiteral("c")}.markdown());
    CodeEditSheet *sheet = sheets()->presentCodeEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(activate(sheet));
    // The sheet shows the code unchanged.
    EXPECT_EQ(sheet->text(), code);
    sheet->languageField()->clear();
    QApplication::clipboard()->setText(QStringLiteral("rust\n"));
    // A line break pasted into the language field is dropped, leaving "rust".
    sheet->languageField()->paste();
    EXPECT_EQ(sheet->language(), QStringLiteral("rust"));
    sheet->languageField()->clear();
    confirm();
    const BlockCardPtr card = cardsOf(*view->document()).at(0);
    // A cleared language is stored as an empty string.
    EXPECT_EQ(std::get<CodeModel>(card->model()), (CodeModel{code, QString()}));
}

// A change from another device leaves an open sheet up on its card; taking the editor down
// writes what the sheet holds, typed keys and a committed composition, into that card.
TEST_F(EditorSheetsTest, anOpenSheetStaysThroughARemoteChangeAndIsWrittenByTheTeardown)
{
    CodeEditSheet *sheet = openCodeSheetAndType();
    ASSERT_TRUE(sheet);
    coordinator->cloudSyncWillApplyRemote();
    // The code card survives the remote change, so the sheet stays on it.
    changeNoteFromOutside(QStringLiteral("remote\n") + kCode);
    ASSERT_EQ(blocks->editorSheetWindow(), sheet);
    EXPECT_TRUE(sheet->isVisible());

    // Tearing down the host closes the editor, which writes the sheet's text into the card before
    // the note is stored.
    host.reset();
    EXPECT_EQ(note, QStringLiteral("remote\nintro\n```py\nprint(1)+a日本\n```\n"));
}

// The sheet's card is removed on another device while the sheet is up (it stays, with a
// note): taking the editor down cannot leave it up, so the edited card goes in at the caret,
// on a line of its own, rather than being lost.
TEST_F(EditorSheetsTest, aSheetWhoseCardIsGoneIsWrittenAtTheCaretByTheTeardown)
{
    CodeEditSheet *sheet = openCodeSheetAndType();
    ASSERT_TRUE(sheet);
    coordinator->cloudSyncWillApplyRemote();
    // The remote text drops the code card.
    changeNoteFromOutside(QStringLiteral("intro\nother"));
    ASSERT_EQ(blocks->editorSheetWindow(), sheet);
    // The caret goes to the last valid position, the end of "other".
    placeCaret(view->document()->characterCount() - 1);

    host.reset();
    // The edited code card follows "other" on a new line.
    EXPECT_EQ(note, QStringLiteral("intro\nother\n```py\nprint(1)+a日本\n```\n"));
}

TEST_F(EditorSheetsTest, codeSheetEscapeChangesNothing)
{
    openBlocks(kCode);
    const QString before = markdown();
    CodeEditSheet *sheet = sheets()->presentCodeEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(activate(sheet));
    // The typed code must be discarded by Escape.
    QTest::keyClicks(sheet->codeEditor(), QStringLiteral("more"));
    expectEscapeChangesNothing(sheet, before);
}

TEST_F(EditorSheetsTest, aSheetOpensOnlyForItsOwnKindOfCard)
{
    openBlocks(kCode);
    const BlockCardPtr code = cardsOf(*view->document()).at(0);
    // A code card gets neither a table sheet nor a toggle sheet, and no sheet window opens.
    EXPECT_FALSE(sheets()->presentTableEditor(code));
    EXPECT_FALSE(sheets()->presentToggleEditor(code));
    EXPECT_FALSE(blocks->editorSheetWindow());
}

TEST_F(EditorSheetsTest, openingASheetCommitsAnOpenInlineSession)
{
    openBlocks(kCode);
    InlineSessions *sessions = InlineSessions::of(*blocks);
    // An inline code session is open and takes an "x" through the input method before the sheet is
    // asked for.
    sessions->beginInlineCodeEdit(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(sessions->inlineCodeEdit());
    sendCommit(QApplication::focusWidget(), QStringLiteral("x"));
    CodeEditSheet *sheet = sheets()->presentCodeEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(sheet);
    // Opening the sheet closed the session and wrote its text, so the sheet starts from the
    // committed code.
    EXPECT_FALSE(sessions->hasOpenSession());
    EXPECT_TRUE(sheet->text().endsWith(u'x'));
    sheet->onCancel();
}

// Toggle ---------------------------------------------------------------------------------

TEST_F(EditorSheetsTest, toggleSheetWritesTitleAndBodyAsTypedAndKeepsItOpenOrClosed)
{
    // A toggle without the open attribute, with a title and one body line.
    openBlocks(QStringLiteral("intro\n<details>\n<summary>感想</summary>\nよかった\n</details>"));
    ToggleEditSheet *sheet = sheets()->presentToggleEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(activate(sheet));
    EXPECT_EQ(sheet->title(), QStringLiteral("トグルを編集"));
    EXPECT_EQ(QApplication::focusWidget(), sheet->bodyEditor()); // the body, not the title
    EXPECT_EQ(sheet->titleField()->placeholderText(), QStringLiteral("（任意）"));
    // Return in the body is a line break, so the sheet stays open.
    QTest::keyClick(sheet->bodyEditor(), Qt::Key_Return);
    EXPECT_TRUE(blocks->editorSheetWindow());
    sheet->titleField()->clear();
    QApplication::clipboard()->setText(QStringLiteral("二\n行"));
    // A pasted line break in the title becomes a space, giving "二 行".
    sheet->titleField()->paste();
    // The body, with a leading break, a no-break space and blank lines, is stored verbatim.
    sheet->bodyEditor()->setPlainText(QStringLiteral("\n a\u00a0\n\nb\n"));
    confirm();
    EXPECT_FALSE(blocks->editorSheetWindow());
    const ToggleModel toggle = std::get<ToggleModel>(cardsOf(*view->document()).at(0)->model());
    // The third field stays false, matching the toggle as it was opened.
    EXPECT_EQ(toggle, (ToggleModel{QStringLiteral("二 行"), QStringLiteral("\n a\u00a0\n\nb\n"), false}));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("トグルを編集"));
    EXPECT_EQ(host->focusWidget(), view);
}

TEST_F(EditorSheetsTest, toggleSheetWithAnEmptyTitleAndEscape)
{
    // This toggle has the open attribute, which is kept through the edit below.
    openBlocks(QStringLiteral("<details open>\n<summary>t</summary>\nbody\n</details>"));
    const QString before = markdown();
    ToggleEditSheet *sheet = sheets()->presentToggleEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(activate(sheet));
    sheet->titleField()->clear();
    // Escape with the title cleared changes nothing.
    expectEscapeChangesNothing(sheet, before);

    sheet = sheets()->presentToggleEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(activate(sheet));
    sheet->titleField()->clear();
    confirm();
    // Confirming the cleared title writes an empty summary and keeps "open".
    EXPECT_EQ(markdown(), QStringLiteral("<details open>\n<summary></summary>\nbody\n</details>\n"));
}

// Task -----------------------------------------------------------------------------------

TEST_F(EditorSheetsTest, taskSheetOpensOnTheTitleAndWritesTitleDoneAndDue)
{
    // A task with a due date in its trailing comment.
    openBlocks(QStringLiteral("intro\n- [ ] 買い物 <!-- task:due=2025-03-05 -->"));
    TaskEditSheet *sheet = sheets()->presentTaskEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(activate(sheet));
    EXPECT_EQ(sheet->title(), QStringLiteral("タスクを編集"));
    EXPECT_EQ(sheet->minimumSize(), QSize(380, 220));
    EXPECT_EQ(QApplication::focusWidget(), sheet->titleField());
    // The due switch is on and the picker enabled, because the task has a due date.
    EXPECT_TRUE(sheet->hasDueSwitch()->isChecked());
    EXPECT_TRUE(sheet->dueEdit()->isEnabled());
    EXPECT_EQ(sheet->dueEdit()->date(), QDate(2025, 3, 5));
    QTest::keyClick(sheet->titleField(), Qt::Key_Return);
    EXPECT_TRUE(blocks->editorSheetWindow()); // a plain Return confirms nothing

    sheet->titleField()->clear();
    QApplication::clipboard()->setText(QStringLiteral("牛乳\nと卵"));
    // The pasted break becomes a space, giving "牛乳 と卵".
    sheet->titleField()->paste();
    // Clicking done turns "[ ]" into "[x]".
    sheet->doneSwitch()->click();
    sheet->dueEdit()->setDate(QDate(2025, 4, 1));
    confirm();
    EXPECT_FALSE(blocks->editorSheetWindow());
    EXPECT_EQ(markdown(), QStringLiteral("intro\n- [x] 牛乳 と卵 <!-- task:due=2025-04-01 -->\n"));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("タスクを編集"));
    EXPECT_EQ(host->focusWidget(), view);
}

TEST_F(EditorSheetsTest, taskSheetDueCountsOnlyWhileItsSwitchIsOn)
{
    // The Tokyo zone makes "today" on the fixture clock fall on a fixed date.
    const ScopedTimeZone zone("Asia/Tokyo");
    openBlocks(QStringLiteral("- [ ] t <!-- task -->"));
    TaskEditSheet *sheet = sheets()->presentTaskEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(activate(sheet));
    // With no due date, the switch is off and the picker disabled.
    EXPECT_FALSE(sheet->hasDueSwitch()->isChecked());
    EXPECT_FALSE(sheet->dueEdit()->isEnabled());
    EXPECT_EQ(sheet->dueEdit()->date(), QDate(2025, 3, 2)); // today by the editor's clock
    // A date set while the switch is off does not count as a due date.
    sheet->dueEdit()->setDate(QDate(2025, 6, 1));
    EXPECT_EQ(sheet->due(), std::nullopt);
    sheet->hasDueSwitch()->click();
    EXPECT_TRUE(sheet->dueEdit()->isEnabled());
    EXPECT_EQ(sheet->due(), QDate(2025, 6, 1)); // the day the picker held
    // Switching off again drops the due date; with the title cleared, the task is written with an
    // empty title, not done and with no due date.
    sheet->hasDueSwitch()->click();
    sheet->titleField()->clear();
    confirm();
    EXPECT_EQ(std::get<TaskModel>(cardsOf(*view->document()).at(0)->model()),
              (TaskModel{QString(), false, std::nullopt}));
}

TEST_F(EditorSheetsTest, taskSheetEscapeChangesNothing)
{
    openBlocks(QStringLiteral("- [ ] t <!-- task:due=2025-03-05 -->"));
    const QString before = markdown();
    TaskEditSheet *sheet = sheets()->presentTaskEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(activate(sheet));
    // The switch, done and title are all changed before Escape.
    sheet->hasDueSwitch()->click();
    sheet->doneSwitch()->click();
    QTest::keyClicks(sheet->titleField(), QStringLiteral("x"));
    expectEscapeChangesNothing(sheet, before);
}

// Schedule -------------------------------------------------------------------------------

TEST(ScheduleEditSheetRuleTest, nextRowTimeFollowsTheLastRowNotTheLatest)
{
    struct Case
    {
        QList<QTime> times;
        QTime expected;
    };
    // An empty list gives 09:00; otherwise the time is one hour after the last row, wrapping past
    // midnight so 23:30 gives 00:30. For 23:45, 23:50 and 07:00 the last row gives 08:00, though
    // 23:50 is later.
    const QList<Case> cases{
        {{}, QTime(9, 0)},
        {{QTime(10, 15)}, QTime(11, 15)},
        {{QTime(23, 30)}, QTime(0, 30)},
        {{QTime(23, 45), QTime(23, 50), QTime(7, 0)}, QTime(8, 0)},
        {{QTime(18, 0), QTime(23, 30)}, QTime(0, 30)},
        {{QTime(23, 0)}, QTime(0, 0)},
    };
    for (const Case &c : cases) {
        QList<ScheduleEditSheet::EditRow> rows;
        // Each row gets its own QUuid; the texts stay empty, since only the times matter here.
        for (const QTime &time : c.times)
            rows.append({QUuid::createUuid(), time, QString()});
        // The row count in the failure message shows which case broke.
        EXPECT_EQ(ScheduleEditSheet::nextRowTime(rows), c.expected) << c.times.size();
    }
}

// A schedule for one day with two rows, after a plain line.
const QString kSchedule = QStringLiteral("intro\n<!-- schedule:2025-03-01 -->\n09:00|会議\n12:00|昼食\n<!-- /schedule -->");

// A time typed with the input method left on arrives in full-width digits: the field asks
// for Latin input and takes what is committed folded; a cancelled composition changes
// nothing.
TEST_F(EditorSheetsTest, scheduleTimeFieldsTakeFullWidthDigitsFromTheInputMethod)
{
    openBlocks(kSchedule);
    ScheduleEditSheet *sheet = sheets()->presentScheduleEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(activate(sheet));
    QTimeEdit *time = sheet->timeEdit(0);
    // The time field asks the input method for Latin-only input.
    EXPECT_TRUE(time->inputMethodHints().testFlag(Qt::ImhLatinOnly));
    time->setFocus();
    // Selects the whole field, sends a preedit, then a separate event that carries only a commit
    // string.
    auto compose = [time](const QString &preedit, const QString &commit) {
        time->selectAll();
        QInputMethodEvent composing(preedit, {});
        QCoreApplication::sendEvent(time, &composing);
        QInputMethodEvent done;
        done.setCommitString(commit);
        QCoreApplication::sendEvent(time, &done);
    };
    // An empty commit cancels the composition, and 09:00 stays.
    compose(QStringLiteral("１"), QString());
    EXPECT_EQ(time->time(), QTime(9, 0));
    // Full-width digits and colon are folded into 10:45.
    compose(QStringLiteral("１０："), QStringLiteral("１０：４５"));
    EXPECT_EQ(time->time(), QTime(10, 45));
}

TEST_F(EditorSheetsTest, scheduleSheetEditsDayAndRowsAndTheCardGetsThemSorted)
{
    openBlocks(kSchedule);
    ScheduleEditSheet *sheet = sheets()->presentScheduleEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(activate(sheet));
    EXPECT_EQ(sheet->title(), QStringLiteral("スケジュール表を編集"));
    EXPECT_EQ(sheet->dayEdit()->date(), QDate(2025, 3, 1));
    EXPECT_TRUE(sheet->dayEdit()->calendarPopup());
    ASSERT_TRUE(sheet->timeEdit(1));
    EXPECT_EQ(sheet->timeEdit(1)->time(), QTime(12, 0));
    EXPECT_EQ(sheet->textField(0)->placeholderText(), QStringLiteral("予定"));
    EXPECT_EQ(sheet->removeButton(0)->toolTip(), QStringLiteral("この行を削除"));
    EXPECT_EQ(sheet->addRowButton()->text(), QStringLiteral("行を追加"));
    // The add-row button is not auto-default, so Return in a field does not press it.
    EXPECT_FALSE(sheet->addRowButton()->autoDefault());

    sheet->addRowButton()->click();
    // The new row's time is one hour after the last row, 12:00 giving 13:00, and focus goes to its
    // text field.
    EXPECT_EQ(sheet->timeEdit(2)->time(), QTime(13, 0));
    EXPECT_EQ(QApplication::focusWidget(), sheet->textField(2));
    sendCommit(sheet->textField(2), QStringLiteral("散歩"));
    QTest::keyClick(sheet->textField(2), Qt::Key_Return);
    EXPECT_TRUE(blocks->editorSheetWindow()); // a plain Return confirms nothing
    // Moving the new row to 08:30 puts it out of order on the sheet.
    sheet->timeEdit(2)->setTime(QTime(8, 30));
    QApplication::clipboard()->setText(QStringLiteral("打ち\n合わせ"));
    sheet->textField(0)->selectAll();
    // The pasted break becomes a space, giving "打ち 合わせ".
    sheet->textField(0)->paste();
    sheet->dayEdit()->setDate(QDate(2025, 3, 2));
    // The sheet hands the rows on as shown; the card is written sorted.
    EXPECT_EQ(sheet->rows(), (QList<ScheduleModel::Row>{{QStringLiteral("09:00"), QStringLiteral("打ち 合わせ")},
                                                        {QStringLiteral("12:00"), QStringLiteral("昼食")},
                                                        {QStringLiteral("08:30"), QStringLiteral("散歩")}}));
    confirm();
    EXPECT_FALSE(blocks->editorSheetWindow());
    // The rows are written sorted, 08:30, 09:00 and 12:00, under the new day.
    EXPECT_EQ(markdown(), QStringLiteral("intro\n<!-- schedule:2025-03-02 -->\n08:30|散歩\n09:00|打ち 合わせ\n"
                                         "12:00|昼食\n<!-- /schedule -->\n"));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("スケジュール表を編集"));
    EXPECT_EQ(host->focusWidget(), view);
}

TEST_F(EditorSheetsTest, scheduleSheetRemovesRowsByIdentityAndCanEndEmpty)
{
    // Two rows share 09:00, to show that removal goes by row identity, not by time.
    openBlocks(QStringLiteral("<!-- schedule:2025-03-01 -->\n09:00|a\n09:00|b\n10:00|c\n<!-- /schedule -->"));
    ScheduleEditSheet *sheet = sheets()->presentScheduleEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(activate(sheet));
    // Removing row 1 takes "b", though "a" has the same time.
    sheet->removeButton(1)->click();
    EXPECT_EQ(sheet->rows(), (QList<ScheduleModel::Row>{{QStringLiteral("09:00"), QStringLiteral("a")},
                                                        {QStringLiteral("10:00"), QStringLiteral("c")}}));
    sheet->removeButton(1)->click();
    sheet->removeButton(0)->click();
    // The sheet can end with no rows.
    EXPECT_TRUE(sheet->rows().isEmpty());
    sheet->addRowButton()->click();
    // With an empty list, the added row starts at 09:00.
    EXPECT_EQ(sheet->timeEdit(0)->time(), QTime(9, 0));
    sheet->removeButton(0)->click();
    confirm();
    // An empty schedule keeps its opening and closing markers.
    EXPECT_EQ(markdown(), QStringLiteral("<!-- schedule:2025-03-01 -->\n<!-- /schedule -->\n"));
}

TEST_F(EditorSheetsTest, scheduleSheetEscapeChangesNothing)
{
    openBlocks(kSchedule);
    const QString before = markdown();
    ScheduleEditSheet *sheet = sheets()->presentScheduleEditor(cardsOf(*view->document()).at(0));
    ASSERT_TRUE(activate(sheet));
    // A row is added, a row removed and the day changed before Escape.
    sheet->addRowButton()->click();
    sheet->removeButton(0)->click();
    sheet->dayEdit()->setDate(QDate(2025, 1, 1));
    // Return on the day editor does not confirm.
    QTest::keyClick(sheet->dayEdit(), Qt::Key_Return);
    EXPECT_TRUE(blocks->editorSheetWindow());
    expectEscapeChangesNothing(sheet, before);
}

// Every sheet ------------------------------------------------------------------------------

// A remote change rebuilds the text while a sheet is up: the edit lands on the card that
// now stands for the same block; when that block is gone, a beep, nothing written and the
// sheet stays up with its text.
TEST_F(EditorSheetsTest, everySheetsEditSurvivesARemoteChangeOrBeeps)
{
    // The block's markdown, how to present its sheet, one edit to make in it, and the block's
    // expected markdown after that edit.
    struct Case
    {
        const char *name;
        QString block;
        std::function<CardSheetDialog *(EditorSheets &, const BlockCardPtr &)> present;
        std::function<void(CardSheetDialog &)> edit;
        QString edited;
    };
    const QList<Case> cases{
        {"code", QStringLiteral("```\nx\n```"),
         [](EditorSheets &s, const BlockCardPtr &c) { return s.presentCodeEditor(c); },
         [](CardSheetDialog &d) { static_cast<CodeEditSheet &>(d).codeEditor()->setPlainText(QStringLiteral("y")); },
         QStringLiteral("```\ny\n```")},
        {"toggle", QStringLiteral("<details>\n<summary>t</summary>\nb\n</details>"),
         [](EditorSheets &s, const BlockCardPtr &c) { return s.presentToggleEditor(c); },
         [](CardSheetDialog &d) { static_cast<ToggleEditSheet &>(d).titleField()->setText(QStringLiteral("u")); },
         QStringLiteral("<details>\n<summary>u</summary>\nb\n</details>")},
        {"task", QStringLiteral("- [ ] t <!-- task -->"),
         [](EditorSheets &s, const BlockCardPtr &c) { return s.presentTaskEditor(c); },
         [](CardSheetDialog &d) { static_cast<TaskEditSheet &>(d).doneSwitch()->setChecked(true); },
         QStringLiteral("- [x] t <!-- task -->")},
        {"table", QStringLiteral("| a |\n| --- |\n| 1 |"),
         [](EditorSheets &s, const BlockCardPtr &c) { return s.presentTableEditor(c); },
         [](CardSheetDialog &d) { static_cast<TableEditSheet &>(d).cellField(1, 0)->setText(QStringLiteral("2")); },
         QStringLiteral("| a |\n| --- |\n| 2 |")},
        {"schedule", QStringLiteral("<!-- schedule:2025-03-01 -->\n09:00|a\n<!-- /schedule -->"),
         [](EditorSheets &s, const BlockCardPtr &c) { return s.presentScheduleEditor(c); },
         [](CardSheetDialog &d) { static_cast<ScheduleEditSheet &>(d).textField(0)->setText(QStringLiteral("b")); },
         QStringLiteral("<!-- schedule:2025-03-01 -->\n09:00|b\n<!-- /schedule -->")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openBlocks(QStringLiteral("intro\n") + c.block);
        // beeps is a fixture counter, reset so each case counts from zero.
        beeps = 0;
        CardSheetDialog *sheet = c.present(*sheets(), cardsOf(*view->document()).at(0));
        ASSERT_TRUE(sheet);
        c.edit(*sheet);
        // First round: the remote text only adds a line above, so onDone writes to the rebuilt
        // card with no beep.
        coordinator->cloudSyncWillApplyRemote();
        changeNoteFromOutside(QStringLiteral("remote\nintro\n") + c.block);
        sheet->onDone();
        EXPECT_EQ(beeps, 0);
        EXPECT_FALSE(blocks->editorSheetWindow());
        // A trailing newline follows because the card is the last paragraph.
        EXPECT_EQ(markdown(), QStringLiteral("remote\nintro\n") + c.edited + u'\n');

        sheet = c.present(*sheets(), cardsOf(*view->document()).at(0));
        ASSERT_TRUE(sheet);
        c.edit(*sheet);
        // Second round: the block is replaced on the other side, so onDone beeps, writes nothing
        // and leaves the sheet up with its note label.
        changeNoteFromOutside(QStringLiteral("intro\nreplaced"));
        sheet->onDone();
        EXPECT_EQ(beeps, 1);
        EXPECT_EQ(blocks->editorSheetWindow(), sheet);
        EXPECT_TRUE(sheet->noteLabel()->isVisible());
        EXPECT_EQ(markdown(), QStringLiteral("intro\nreplaced"));
        // onCancel closes the sheet, so the next case starts without one.
        sheet->onCancel();
        EXPECT_FALSE(blocks->editorSheetWindow());
    }
}
