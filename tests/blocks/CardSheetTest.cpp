/*
 * Tests the card sheet dialog and how the blocks host presents it for a card. The dialog only
 * reports: Escape and a close call onCancel, Ctrl+Return or Ctrl+Enter call onDone, and it stays
 * visible until finishByOwner hides it and schedules its deletion. presentEditorSheet ties a sheet
 * to a card, an undo name and a function that builds the new model. On done, the result is
 * committed as one undo step, the sheet ends and focus goes back to the view. After a remote
 * change, the sheet looks for the card that now stands for the same block, and beeps and stays
 * open when none does.
 */
#include "BlockEditFixture.h"

#include "blocks/CardSheetDialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace EditorTestSupport;

using CardSheetTest = BlockEditFixture;

namespace {

// The offscreen platform does not activate a dialog it shows; a desktop does. Window
// shortcuts need the active window.
bool activate(QWidget *sheet)
{
    // setActiveWindow makes the sheet active directly; qWaitForWindowActive returns false if it
    // never becomes active, and callers assert on that result.
    QApplication::setActiveWindow(sheet);
    return QTest::qWaitForWindowActive(sheet);
}

} // namespace

// Counters record each callback, so every key press or close can be checked by how many times it
// called back while the sheet stays visible.
TEST_F(CardSheetTest, sheetReportsAndNeverClosesItself)
{
    openBlocks(QString());
    auto *sheet = new CardSheetDialog(QStringLiteral("コード"), host.get());
    int done = 0;
    int cancelled = 0;
    sheet->onDone = [&] { ++done; };
    sheet->onCancel = [&] { ++cancelled; };
    sheet->open();
    ASSERT_TRUE(activate(sheet));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->title(), QStringLiteral("コード"));
    EXPECT_EQ(sheet->cancelButton()->text(), QStringLiteral("キャンセル"));
    EXPECT_EQ(sheet->doneButton()->text(), QStringLiteral("完了"));
    // Neither button is autoDefault or default, so a plain Return or Enter has no button to press,
    // which is why done stays at 0 below.
    for (QPushButton *button : {sheet->cancelButton(), sheet->doneButton()}) {
        EXPECT_FALSE(button->autoDefault());
        EXPECT_FALSE(button->isDefault());
    }

    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(sheet->isVisible());

    QTest::keyClick(sheet, Qt::Key_Return);
    QTest::keyClick(sheet, Qt::Key_Enter);
    EXPECT_EQ(done, 0); // a plain Return confirms nothing
    EXPECT_TRUE(sheet->isVisible());

    // With Ctrl held, both the main Return and the keypad Enter confirm: two presses bring done to
    // 2.
    QTest::keyClick(sheet, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(sheet, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(done, 2);
    EXPECT_TRUE(sheet->isVisible());

    // close() still calls onCancel, bringing cancelled to 2, but the dialog stays visible: only
    // finishByOwner ends it.
    sheet->close(); // the title bar's close button
    EXPECT_EQ(cancelled, 2);
    EXPECT_TRUE(sheet->isVisible());

    // The QPointer becomes null once the dialog is destroyed; delivering the posted DeferredDelete
    // events shows that finishByOwner scheduled its deletion.
    QPointer<CardSheetDialog> watched(sheet);
    sheet->finishByOwner();
    EXPECT_FALSE(sheet->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(watched);
}

// The editor handles its own plain Return and gains a second block, yet Ctrl+Return still reaches
// the sheet's confirm while the editor has the focus.
TEST_F(CardSheetTest, ctrlReturnConfirmsWhileAnEditorInsideHasTheFocus)
{
    openBlocks(QString());
    auto *sheet = new CardSheetDialog(QStringLiteral("コード"), host.get());
    auto *editor = new QPlainTextEdit(sheet);
    sheet->contentLayout()->addWidget(editor);
    int done = 0;
    sheet->onDone = [&] { ++done; };
    sheet->open();
    ASSERT_TRUE(activate(sheet));
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(editor->document()->blockCount(), 2); // the editor took its own Return
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(done, 1);
    sheet->finishByOwner();
}

// A sheet with no parent is given the view's window as parent and made window modal; Ctrl+Return
// commits the built model as one undo step named after the given title, ends the sheet and gives
// focus back to the view, whose focus was cleared first so that this return can be seen.
TEST_F(CardSheetTest, doneCommitsThenEndsTheSheet)
{
    openBlocks(QStringLiteral("intro\n```\nx\n```"));
    const BlockCardPtr card = cardsOf(*view->document()).at(0);
    view->clearFocus();
    ASSERT_NE(host->focusWidget(), view);
    auto *sheet = new CardSheetDialog(QStringLiteral("コード"), nullptr);
    blocks->presentEditorSheet(sheet, card, QStringLiteral("コードを編集"), [] {
        return std::optional<MdCard>(CodeModel{QStringLiteral("y"), QStringLiteral("py")});
    });
    ASSERT_EQ(blocks->editorSheetWindow(), sheet);
    EXPECT_EQ(sheet->parentWidget(), view->window());
    ASSERT_TRUE(activate(sheet));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);

    QTest::keyClick(sheet, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(blocks->editorSheetWindow());
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(markdown(), QStringLiteral("intro\n```py\ny\n```\n"));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("コードを編集"));
    EXPECT_EQ(host->focusWidget(), view);
}

// On cancel the builder is never called, the same card object stays in the document, no local edit
// is pending and focus goes back to the view.
TEST_F(CardSheetTest, cancelLeavesTheCardAndGivesTheFocusBack)
{
    openBlocks(QStringLiteral("intro\n```\nx\n```"));
    const BlockCardPtr card = cardsOf(*view->document()).at(0);
    view->clearFocus();
    ASSERT_NE(host->focusWidget(), view);
    auto *sheet = new CardSheetDialog(QStringLiteral("コード"), nullptr);
    bool asked = false;
    blocks->presentEditorSheet(sheet, card, QStringLiteral("コードを編集"), [&] {
        asked = true;
        return std::optional<MdCard>(CodeModel{QStringLiteral("y"), QString()});
    });
    ASSERT_TRUE(activate(sheet));
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(asked);
    EXPECT_FALSE(blocks->editorSheetWindow());
    EXPECT_EQ(cardsOf(*view->document()).at(0), card);
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());
    EXPECT_EQ(host->focusWidget(), view);
}

// When the builder returns the card's current model, onDone adds no undo step but still ends the
// sheet.
TEST_F(CardSheetTest, anEqualResultCommitsNothingButEndsTheSheet)
{
    openBlocks(QStringLiteral("```\nx\n```"));
    const BlockCardPtr card = cardsOf(*view->document()).at(0);
    auto *sheet = new CardSheetDialog(QStringLiteral("コード"), nullptr);
    blocks->presentEditorSheet(sheet, card, QStringLiteral("コードを編集"),
                               [&] { return std::optional<MdCard>(card->model()); });
    const int steps = undoSteps();
    sheet->onDone();
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_FALSE(blocks->editorSheetWindow());
}

// A remote change rebuilds the text while the sheet is up: the edit lands on the card
// that now stands for the same block, and is never dropped silently.
TEST_F(CardSheetTest, remoteChangeDuringAnOpenSheetLosesNothing)
{
    openBlocks(QStringLiteral("intro\n```\nx\n```"));
    const BlockCardPtr card = cardsOf(*view->document()).at(0);
    auto *sheet = new CardSheetDialog(QStringLiteral("コード"), nullptr);
    blocks->presentEditorSheet(sheet, card, QStringLiteral("コードを編集"), [] {
        return std::optional<MdCard>(CodeModel{QStringLiteral("typed"), QString()});
    });
    // After the remote text is applied, positionOfCard no longer finds the original card, so
    // onDone must find the card for the same block below the new first line and commit there
    // without a beep.
    coordinator->cloudSyncWillApplyRemote();
    changeNoteFromOutside(QStringLiteral("from another device\nintro\n```\nx\n```"));
    ASSERT_FALSE(blocks->positionOfCard(card.get()));
    sheet->onDone();
    EXPECT_EQ(beeps, 0);
    EXPECT_FALSE(blocks->editorSheetWindow());
    EXPECT_EQ(markdown(), QStringLiteral("from another device\nintro\n```\ntyped\n```\n"));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("コードを編集"));
}

// Both cards have equal content; the edit goes to the second one, which the sheet was opened for,
// and the remote line added after it stays.
TEST_F(CardSheetTest, ofTwoEqualCardsAfterARemoteChangeTheNearestTakesTheEdit)
{
    openBlocks(QStringLiteral("intro\n```\nx\n```\n\n```\nx\n```"));
    const BlockCardPtr second = cardsOf(*view->document()).at(1);
    auto *sheet = new CardSheetDialog(QStringLiteral("コード"), nullptr);
    blocks->presentEditorSheet(sheet, second, QStringLiteral("コードを編集"), [] {
        return std::optional<MdCard>(CodeModel{QStringLiteral("typed"), QString()});
    });
    changeNoteFromOutside(QStringLiteral("intro\n```\nx\n```\n\n```\nx\n```\nadded below"));
    sheet->onDone();
    EXPECT_EQ(beeps, 0);
    EXPECT_EQ(markdown(), QStringLiteral("intro\n```\nx\n```\n\n```\ntyped\n```\nadded below"));
}

// The remote change alters the card's content, so no card stands for it: onDone beeps once, writes
// nothing, keeps the sheet registered and puts a message in its note label, and onCancel then ends
// it.
TEST_F(CardSheetTest, remoteChangeThatRemovedTheCardBeepsAndKeepsTheSheet)
{
    openBlocks(QStringLiteral("intro\n```\nx\n```"));
    const BlockCardPtr card = cardsOf(*view->document()).at(0);
    auto *sheet = new CardSheetDialog(QStringLiteral("コード"), nullptr);
    blocks->presentEditorSheet(sheet, card, QStringLiteral("コードを編集"), [] {
        return std::optional<MdCard>(CodeModel{QStringLiteral("typed"), QString()});
    });
    changeNoteFromOutside(QStringLiteral("intro\n```\nchanged elsewhere\n```"));
    sheet->onDone();
    // Nothing written; the sheet stays up with what was typed and says why.
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(blocks->editorSheetWindow(), sheet);
    EXPECT_FALSE(sheet->noteLabel()->text().isEmpty());
    EXPECT_EQ(markdown(), QStringLiteral("intro\n```\nchanged elsewhere\n```\n"));
    sheet->onCancel();
    EXPECT_FALSE(blocks->editorSheetWindow());
}

// The card comes from CardFactory and is never inserted, so presentEditorSheet does not show the
// sheet, and the QPointer is already null when the call returns.
TEST_F(CardSheetTest, aSheetForACardNotInTheTextIsNotShown)
{
    openBlocks(QStringLiteral("intro"));
    QPointer<CardSheetDialog> sheet = new CardSheetDialog(QStringLiteral("コード"), nullptr);
    blocks->presentEditorSheet(sheet, CardFactory::make(CodeModel{}), QStringLiteral("コードを編集"),
                               [] { return std::optional<MdCard>(); });
    EXPECT_FALSE(sheet);
    EXPECT_FALSE(blocks->editorSheetWindow());
}
