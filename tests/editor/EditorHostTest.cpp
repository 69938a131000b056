#include "EditorHostFixture.h"

#include "theme/SystemColors.h"
#include "theme/ThemeApplier.h"
#include "cards/FormatTable.h"
#include "editor/AccentCaret.h"
#include "markdown/AttributeKeys.h"
#include "model/JournalLines.h"
#include "model/NoteBreak.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDateTime>
#include <QTextBlock>
#include <QTextLayout>

#include <functional>

using namespace EditorTestSupport;

namespace {

const QDateTime kDay1 = QDateTime::fromSecsSinceEpoch(1740816000, Qt::UTC);
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1740900000, Qt::UTC);

QString dated(const QString &id, const QString &lines)
{
    return NoteBreak::marker(kDay1, id) + u'\n' + lines;
}

bool hasDate(const QTextBlock &block)
{
    return block.blockFormat().hasProperty(NoteKeys::noteDate.property);
}

} // namespace

using EditorHostTest = EditorHostFixture;

TEST_F(EditorHostTest, savesThreeHundredMillisecondsAfterThePauseWithDatesAndIds)
{
    open(QString());
    EXPECT_EQ(delayMs, 300);
    type(QStringLiteral("a"));
    clock.advanceMs(100);
    type(QStringLiteral("b"));
    EXPECT_EQ(debouncer->starts(), 2); // each change restarts the wait
    EXPECT_EQ(writes, 0);
    ASSERT_TRUE(pause());
    EXPECT_EQ(writes, 1); // one commit for the pause
    EXPECT_FALSE(pause()); // nothing is left waiting
    EXPECT_EQ(note, NoteBreak::marker(kNow, QStringLiteral("Id000001")) + QStringLiteral("\nab"));
    EXPECT_EQ(coordinator->lastSavedMarkdown(), note);
}

TEST_F(EditorHostTest, pendingFlagTable)
{
    open(QStringLiteral("hello"));
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());

    // A user change outside composition sets it and starts the wait.
    placeCaret(5);
    type(QStringLiteral("!"));
    EXPECT_TRUE(coordinator->hasPendingLocalEdits());
    EXPECT_TRUE(debouncer->isActive());

    // The commit clears it.
    pause();
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());

    // A change during composition leaves both alone.
    const int starts = debouncer->starts();
    sendPreedit(view, QStringLiteral("か"));
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());
    EXPECT_EQ(debouncer->starts(), starts);

    // The composition's commit is the edit.
    sendCommit(view, QStringLiteral("火"));
    EXPECT_TRUE(coordinator->hasPendingLocalEdits());
    EXPECT_EQ(debouncer->starts(), starts + 1);

    // A programmatic edit sets it through the shared helper.
    pause();
    ASSERT_TRUE(coordinator->programmaticEdit(QString(), [](QTextCursor &cursor) {
        cursor.setPosition(0);
        cursor.insertText(QStringLiteral(">"));
        return EditorCoordinator::EditResult{{0, 1}, 1};
    }));
    EXPECT_TRUE(coordinator->hasPendingLocalEdits());
    EXPECT_TRUE(debouncer->isActive());

    // A flush commits; a flush with nothing pending writes nothing and stops the wait.
    coordinator->flushPendingSave();
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());
    const int written = writes;
    debouncer->start();
    coordinator->flushPendingSave();
    EXPECT_FALSE(debouncer->isActive());
    EXPECT_EQ(writes, written);
}

TEST_F(EditorHostTest, compositionIsNeitherStampedNorSavedUntilItsCommit)
{
    open(QString());
    sendPreedit(view, QStringLiteral("に"));
    sendPreedit(view, QStringLiteral("にほ"));
    EXPECT_FALSE(debouncer->isActive());
    EXPECT_FALSE(hasDate(view->document()->firstBlock()));
    EXPECT_FALSE(coordinator->pendingStampRange().has_value());

    sendCommit(view, QStringLiteral("日本"));
    EXPECT_TRUE(hasDate(view->document()->firstBlock()));
    EXPECT_TRUE(debouncer->isActive());
    pause();
    EXPECT_EQ(note, NoteBreak::marker(kNow, QStringLiteral("Id000001")) + QStringLiteral("\n日本"));
}

TEST_F(EditorHostTest, equalMarkdownWritesNothingAndKeepsTheSearchQuery)
{
    open(QStringLiteral("text"), false);
    EXPECT_EQ(coordinator->applyHighlight(QStringLiteral("te"), 0, false), 1);
    placeCaret(4);
    type(QStringLiteral("x"));
    key(Qt::Key_Backspace);
    pause();
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(coordinator->lastSearchQuery(), QStringLiteral("te"));

    // A differing commit forgets it.
    type(QStringLiteral("y"));
    pause();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(note, QStringLiteral("texty"));
    EXPECT_FALSE(coordinator->lastSearchQuery().has_value());
}

TEST_F(EditorHostTest, outsideChangeWaitsWhileEditsArePending)
{
    open(QStringLiteral("mine"), false);
    placeCaret(4);
    type(QStringLiteral("!"));
    changeNoteFromOutside(QStringLiteral("theirs"));
    EXPECT_EQ(text(), QStringLiteral("mine!")); // not shown
    EXPECT_EQ(coordinator->lastSavedMarkdown(), QStringLiteral("mine"));

    pause(); // the commit writes the local text over it
    EXPECT_EQ(note, QStringLiteral("mine!"));

    changeNoteFromOutside(QStringLiteral("theirs again"));
    EXPECT_EQ(text(), QStringLiteral("theirs again"));
    EXPECT_EQ(coordinator->lastSavedMarkdown(), QStringLiteral("theirs again"));
    EXPECT_EQ(view->document()->availableUndoSteps(), 0); // undo does not reach across a reload
}

TEST_F(EditorHostTest, reloadKeepsCaretAndFirstVisibleLine)
{
    QStringList lines;
    for (int i = 0; i < 300; ++i)
        lines << QStringLiteral("line %1").arg(i);
    open(lines.join(u'\n'), false);
    const int caret = EditorText::rawText(*view->document()).indexOf(QStringLiteral("line 150"));
    placeCaret(caret);
    view->verticalScrollBar()->setValue(2000);
    const int scroll = view->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    const int firstVisible = view->cursorForPosition(QPoint(20, 5)).blockNumber();

    // A remote change near the end.
    lines[290] = QStringLiteral("changed elsewhere");
    changeNoteFromOutside(lines.join(u'\n'));
    QCoreApplication::processEvents();
    EXPECT_EQ(text(), lines.join(u'\n'));
    EXPECT_EQ(view->textCursor().position(), caret);
    EXPECT_EQ(view->verticalScrollBar()->value(), scroll);
    EXPECT_EQ(view->cursorForPosition(QPoint(20, 5)).blockNumber(), firstVisible);

    // A change above the caret keeps the caret's distance from the end.
    lines[0] = QStringLiteral("a longer first line");
    changeNoteFromOutside(lines.join(u'\n'));
    EXPECT_EQ(view->textCursor().position(), caret + 13);
}

TEST_F(EditorHostTest, returnCasesStoreWhatATypedNewlineWould)
{
    const QString id = QStringLiteral("Run00001");
    const std::optional<QDateTime> none;
    const std::optional<QString> noId;
    struct Case
    {
        const char *name;
        QString note;
        QString caretBefore; // the caret goes right before this text's first occurrence, or the end
        QString typed;       // typed after the Return
        QString expected;
    };
    const QString heading = dated(id, QStringLiteral("# Title"));
    const Case cases[] = {
        {"Return at the end of the last heading gives a plain, undated line", heading, QString(), QString(),
         JournalLines::combine({QStringLiteral("# Title"), QString()}, {kDay1, none}, {id, noId})},
        {"typing there gives a plain line with a new run", heading, QString(), QStringLiteral("x"),
         JournalLines::combine({QStringLiteral("# Title"), QStringLiteral("x")}, {kDay1, kNow},
                               {id, QStringLiteral("Id000001")})},
        {"Return at the end of a heading above text keeps the date, not the heading",
         dated(id, QStringLiteral("# Title\nbody")), QStringLiteral("\nbody"), QStringLiteral("x"),
         JournalLines::combine({QStringLiteral("# Title"), QStringLiteral("x"), QStringLiteral("body")},
                               {kDay1, kDay1, kDay1}, {id, id, id})},
        {"Return at the start of a dated line keeps its marker on it", dated(id, QStringLiteral("abc")),
         QStringLiteral("abc"), QString(),
         JournalLines::combine({QString(), QStringLiteral("abc")}, {none, kDay1}, {noId, id})},
        {"Return inside a line dates both halves alike", dated(id, QStringLiteral("abcd")), QStringLiteral("cd"),
         QString(), JournalLines::combine({QStringLiteral("ab"), QStringLiteral("cd")}, {kDay1, kDay1}, {id, id})},
    };
    for (const Case &c : cases) {
        open(c.note);
        const QString shown = text();
        placeCaret(c.caretBefore.isEmpty() ? int(shown.size()) : int(shown.indexOf(c.caretBefore)));
        key(Qt::Key_Return);
        type(c.typed);
        pause();
        EXPECT_EQ(note, c.expected) << c.name;
        host.reset();
    }
}

// An undated paragraph that absorbs a dated one keeps the absorbed entry's date and id,
// however the line end between them goes.
TEST_F(EditorHostTest, joiningADatedParagraphIntoAnUndatedOneKeepsItsDateAndId)
{
    const QDateTime entry = QDateTime::fromString(QStringLiteral("2025-03-02T09:30:00Z"), Qt::ISODate);
    const QString id = QStringLiteral("Ab3dE5gH");
    const QString stored = QStringLiteral("undated\n") + NoteBreak::marker(entry, id) + QStringLiteral("\ndated");
    const QString marker = NoteBreak::marker(entry, id) + u'\n';
    struct Case
    {
        const char *name;
        int anchor;
        int caret;
        std::function<void(QWidget *)> edit;
        QString expected;
    };
    const Case cases[] = {
        {"Backspace at the start of the dated line", 8, 8, [](QWidget *v) { QTest::keyClick(v, Qt::Key_Backspace); },
         marker + QStringLiteral("undateddated")},
        {"Delete at the end of the undated line", 7, 7, [](QWidget *v) { QTest::keyClick(v, Qt::Key_Delete); },
         marker + QStringLiteral("undateddated")},
        {"a selection across the line end deleted", 3, 10, [](QWidget *v) { QTest::keyClick(v, Qt::Key_Backspace); },
         marker + QStringLiteral("undted")},
        {"a selection across the line end typed over", 3, 10, [](QWidget *v) { QTest::keyClicks(v, QStringLiteral("X")); },
         marker + QStringLiteral("undXted")},
        {"a whole line and its end deleted", 0, 8, [](QWidget *v) { QTest::keyClick(v, Qt::Key_Delete); },
         marker + QStringLiteral("dated")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(stored);
        ASSERT_EQ(text(), QStringLiteral("undated\ndated"));
        QTextCursor cursor = view->textCursor();
        cursor.setPosition(c.anchor);
        cursor.setPosition(c.caret, QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
        c.edit(view);
        pause();
        EXPECT_EQ(note, c.expected);

        // One undo step brings back both lines with their own keys.
        key(Qt::Key_Z, Qt::ControlModifier);
        pause();
        EXPECT_EQ(note, stored);
        host.reset();
    }

    // A dated paragraph keeps its own keys when it absorbs another.
    const QString below = QStringLiteral("2025-03-03T10:00:00Z");
    open(marker + QStringLiteral("upper\n")
         + NoteBreak::marker(QDateTime::fromString(below, Qt::ISODate), QStringLiteral("Zz9yX8wV"))
         + QStringLiteral("\nlower"));
    placeCaret(6);
    key(Qt::Key_Backspace);
    pause();
    EXPECT_EQ(note, marker + QStringLiteral("upperlower"));
}

TEST_F(EditorHostTest, shiftReturnStartsAParagraphNotALineSeparator)
{
    open(QStringLiteral("ab"), false);
    placeCaret(1);
    key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(text(), QStringLiteral("a\nb"));
    EXPECT_FALSE(text().contains(QChar(0x2028)));
}

TEST_F(EditorHostTest, returnWithTheSlashMenuOpenAndNoItemInsertsNothing)
{
    open(QStringLiteral("/zz"), false);
    int moves = 0;
    int dismissals = 0;
    // A stand-in menu that stays open over the query whatever the caret does.
    coordinator->slashMenu.isShown = [] { return true; };
    coordinator->slashMenu.hasQueryAtCaret = [](NoteTextView &) { return true; };
    coordinator->slashMenu.activateSelected = [] { return false; };
    coordinator->slashMenu.moveSelection = [&moves](int delta) { moves += delta; };
    coordinator->slashMenu.dismiss = [&dismissals] { ++dismissals; };
    placeCaret(3);
    key(Qt::Key_Return);
    key(Qt::Key_Tab);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Up);
    key(Qt::Key_Escape);
    EXPECT_EQ(text(), QStringLiteral("/zz"));
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(dismissals, 1);
    host.reset(); // the hooks hold this test's locals
}

TEST_F(EditorHostTest, inlineMarksConvertAsTypedInOneUndoStep)
{
    open(QString(), false);
    type(QStringLiteral("a **b**"));
    EXPECT_EQ(text(), QStringLiteral("a b"));
    const MdParagraph paragraph = DocumentAdapter::readBlock(view->document()->firstBlock());
    ASSERT_EQ(paragraph.runs.size(), 2);
    EXPECT_TRUE(paragraph.runs[1].bold);
    EXPECT_EQ(view->textCursor().position(), 3);
    pause();
    EXPECT_EQ(note, QStringLiteral("a **b**"));
    // Text typed next is plain.
    type(QStringLiteral("c"));
    pause();
    EXPECT_EQ(note, QStringLiteral("a **b**c"));
}

TEST_F(EditorHostTest, shortcutsDoNotRunAgainOnUndoAndRedo)
{
    open(QString(), false);
    int blockShortcutRuns = 0;
    coordinator->applyBlockShortcut = [&blockShortcutRuns](NoteTextView &) { ++blockShortcutRuns; };
    type(QStringLiteral("**x**"));
    EXPECT_EQ(text(), QStringLiteral("x"));
    const int runs = blockShortcutRuns;
    EXPECT_GT(runs, 0);

    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(blockShortcutRuns, runs);
    const QString undone = text();
    EXPECT_TRUE(undone.contains(u'*') || undone.isEmpty()) << undone.toStdString();
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(blockShortcutRuns, runs);
    EXPECT_EQ(text(), QStringLiteral("x"));

    // The standard undo of the view (a menu action) is recognised too.
    view->undo();
    EXPECT_EQ(blockShortcutRuns, runs);
    EXPECT_EQ(text(), undone);
    EXPECT_TRUE(coordinator->hasPendingLocalEdits()); // undo is an edit to save
}

TEST_F(EditorHostTest, typingStillMergesIntoOneUndoStepAfterTheStamp)
{
    // In a dated paragraph a keystroke writes no key, so typing merges as usual.
    open(dated(QStringLiteral("Run00001"), QStringLiteral("x")));
    placeCaret(1);
    type(QStringLiteral("abc"));
    coordinator->undo();
    EXPECT_EQ(text(), QStringLiteral("x"));
    coordinator->redo();
    EXPECT_EQ(text(), QStringLiteral("xabc"));

    // In a new paragraph the stamp undoes with the keystroke that caused it.
    host.reset();
    open(QString());
    type(QStringLiteral("abc"));
    EXPECT_TRUE(hasDate(view->document()->firstBlock()));
    while (view->document()->isUndoAvailable())
        coordinator->undo();
    EXPECT_EQ(text(), QString());
    EXPECT_FALSE(hasDate(view->document()->firstBlock()));
    while (view->document()->isRedoAvailable())
        coordinator->redo();
    EXPECT_EQ(text(), QStringLiteral("abc"));
    EXPECT_TRUE(hasDate(view->document()->firstBlock()));
}

TEST_F(EditorHostTest, programmaticEditIsOneNamedStepWithItsStamp)
{
    open(dated(QStringLiteral("Run00001"), QStringLiteral("old")));
    ASSERT_TRUE(coordinator->programmaticEdit(QStringLiteral("コードを編集"), [](QTextCursor &cursor) {
        cursor.setPosition(0);
        cursor.insertText(QStringLiteral("new"));
        cursor.insertBlock(QTextBlockFormat());
        return EditorCoordinator::EditResult{{0, 3}, -1};
    }));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("コードを編集"));
    EXPECT_TRUE(hasDate(view->document()->firstBlock())); // stamped in the same step
    EXPECT_EQ(view->textCursor().position(), 4);

    coordinator->undo(); // one step: the edit and its stamp
    EXPECT_EQ(text(), QStringLiteral("old"));
    EXPECT_FALSE(view->document()->isUndoAvailable());
    EXPECT_TRUE(coordinator->undoActionName().isEmpty());
    EXPECT_EQ(coordinator->redoActionName(), QStringLiteral("コードを編集"));
    coordinator->redo();
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("コードを編集"));

    // A read-only view refuses.
    editable = false;
    host->update(inputs());
    EXPECT_FALSE(coordinator->programmaticEdit(QString(), [](QTextCursor &) {
        return EditorCoordinator::EditResult{};
    }));
}

TEST_F(EditorHostTest, stampProgrammaticEditOnlyInJournalModeAndWithoutAStepOfItsOwn)
{
    for (const bool journal : {false, true}) {
        open(QStringLiteral("plain"), journal);
        QTextCursor cursor(view->document());
        cursor.setPosition(0);
        cursor.insertText(QStringLiteral("x")); // an edit of another feature, not stamped yet
        ASSERT_EQ(hasDate(view->document()->firstBlock()), journal); // the handler stamped it
        // A fresh undated paragraph below, made without the handler.
        coordinator->setReformatting(true);
        cursor.beginEditBlock();
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock(QTextBlockFormat());
        cursor.insertText(QStringLiteral("added"));
        cursor.endEditBlock();
        coordinator->setReformatting(false);
        const QTextBlock added = view->document()->lastBlock();
        const QTextBlock first = view->document()->firstBlock();
        const QVariant firstDate = first.blockFormat().property(NoteKeys::noteDate.property);
        coordinator->stampProgrammaticEdit(TextRange{added.position(), 5});
        EXPECT_EQ(hasDate(view->document()->lastBlock()), journal);
        EXPECT_EQ(view->document()->firstBlock().blockFormat().property(NoteKeys::noteDate.property), firstDate);
        EXPECT_FALSE(coordinator->pendingStampRange().has_value());
        // One undo takes the paragraph and its stamp: the stamp made no step of its own.
        coordinator->undo();
        EXPECT_EQ(text(), QStringLiteral("xplain"));
        host.reset();
    }
}

// A binding whose writes keep no note-break line (the open-task view) gets none: typed
// lines, new paragraphs and programmatic edits take no date, so what the editor saves is
// what such a view reads back.
TEST_F(EditorHostTest, aBindingThatKeepsNoNoteBreaksGetsNoDates)
{
    keepsNoteBreaks = false;
    open(QStringLiteral("- [ ] task"));
    placeCaret(int(text().size()));
    type(QStringLiteral(" one"));
    key(Qt::Key_Return);
    type(QStringLiteral("two"));
    ASSERT_TRUE(coordinator->programmaticEdit(QStringLiteral("編集"), [](QTextCursor &cursor) {
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock(QTextBlockFormat());
        cursor.insertText(QStringLiteral("three"));
        return EditorCoordinator::EditResult{{cursor.position() - 5, 5}, -1};
    }));
    coordinator->stampProgrammaticEdit(TextRange{0, int(text().size())});
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
        EXPECT_FALSE(hasDate(block)) << block.text().toStdString();
    ASSERT_TRUE(pause());
    EXPECT_EQ(note, QStringLiteral("- [ ] task one\ntwo\nthree"));
    EXPECT_TRUE(view->document()->isUndoAvailable());

    // The same typing where the writes keep them is dated.
    host.reset();
    keepsNoteBreaks = true;
    open(QStringLiteral("- [ ] task"));
    placeCaret(int(text().size()));
    type(QStringLiteral(" one"));
    ASSERT_TRUE(pause());
    EXPECT_TRUE(note.startsWith(QStringLiteral("<!-- note-break:"))) << note.toStdString();
}

// The save writes a last line break for the empty paragraph after a card that ends the
// text; a view that cuts its last line break reads the save back without it. That text
// loads to the same document, so the editor keeps its document and undo history. Without
// the card the two texts differ and the text is loaded.
TEST_F(EditorHostTest, theSaveReadBackWithoutTheLineBreakAfterAClosingCardIsNoChange)
{
    open(QStringLiteral("intro\n```\ncode\n```"));
    QTextDocument *document = view->document();
    placeCaret(5);
    type(QStringLiteral(" more"));
    ASSERT_TRUE(pause());
    const QString saved = note;
    ASSERT_TRUE(saved.endsWith(QStringLiteral("```\n"))) << saved.toStdString();
    changeNoteFromOutside(saved.chopped(1));
    EXPECT_EQ(view->document(), document);
    EXPECT_TRUE(document->isUndoAvailable());
    EXPECT_EQ(coordinator->lastSavedMarkdown(), saved);
    type(QStringLiteral("!"));
    ASSERT_TRUE(pause());
    EXPECT_TRUE(note.contains(QStringLiteral("intro more!"))) << note.toStdString();

    host.reset();
    open(QStringLiteral("intro\n"));
    ASSERT_EQ(text(), QStringLiteral("intro\n"));
    changeNoteFromOutside(QStringLiteral("intro"));
    EXPECT_EQ(text(), QStringLiteral("intro"));
    EXPECT_EQ(coordinator->lastSavedMarkdown(), QStringLiteral("intro"));
}

TEST_F(EditorHostTest, textTypedIntoACardParagraphIsKept)
{
    open(QStringLiteral("```\ncode\n```"), false);
    const int card = cardPosition<CodeModel>(*view->document());
    ASSERT_GE(card, 0);
    placeCaret(card + 1);
    type(QStringLiteral("after"));
    pause();
    EXPECT_TRUE(note.startsWith(QStringLiteral("```\ncode\n```"))) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("after")));
    EXPECT_EQ(cardsOf(*view->document()).size(), 1);
}

TEST_F(EditorHostTest, typedTextNextToACardDoesNotInheritItButTakesTheParagraphsLook)
{
    open(QStringLiteral("```\ncode\n```"), false);
    const int card = cardPosition<CodeModel>(*view->document());
    // The card's own format holds no look; text typed on either side takes the paragraph's.
    const QTextCharFormat look = view->document()->findBlock(card).charFormat();
    ASSERT_TRUE(look.hasProperty(QTextFormat::ForegroundBrush));
    ASSERT_TRUE(look.hasProperty(QTextFormat::FontPointSize));
    for (const int caret : {card + 1, card}) {
        SCOPED_TRACE(caret - card);
        placeCaret(caret);
        const QTextCharFormat format = view->currentCharFormat();
        EXPECT_EQ(format.objectType(), 0);
        EXPECT_FALSE(format.hasProperty(NoteKeys::cardRef.property));
        EXPECT_FALSE(format.hasProperty(NoteKeys::rawChar.property));
        EXPECT_EQ(format, look);
    }
    placeCaret(card + 1);
    type(QStringLiteral("x"));
    QTextCursor typed(view->document());
    typed.setPosition(card + 2);
    EXPECT_EQ(typed.charFormat(), look);
}

TEST_F(EditorHostTest, journalInsetPutsTheFirstCharacterAt65)
{
    open(QStringLiteral("text"));
    QTextCursor cursor(view->document());
    EXPECT_NEAR(view->cursorRect(cursor).left() + view->horizontalScrollBar()->value(), 65, 1);
    host.reset();
    open(QStringLiteral("text"), false);
    EXPECT_NEAR(view->cursorRect(QTextCursor(view->document())).left(), 9, 1);
}

TEST_F(EditorHostTest, focusLossFlushesButAContextMenuDoesNot)
{
    open(QStringLiteral("a"), false);
    placeCaret(1);
    type(QStringLiteral("b"));
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QCoreApplication::sendEvent(view, &popup);
    EXPECT_EQ(writes, 0);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(view, &out);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(note, QStringLiteral("ab"));
}

TEST_F(EditorHostTest, deactivationFlushesOnlyTheOwnWindow)
{
    open(QStringLiteral("a"), false);
    QWidget other;
    other.resize(200, 200);
    other.show();
    QWidget third;
    third.resize(200, 200);
    third.show();

    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    placeCaret(1);
    type(QStringLiteral("b"));
    third.activateWindow(); // another window loses activation: not ours
    ASSERT_TRUE(QTest::qWaitForWindowActive(&third));
    EXPECT_EQ(writes, 0);

    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    EXPECT_EQ(writes, 0);
    other.activateWindow(); // ours loses it
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(note, QStringLiteral("ab"));
}

TEST_F(EditorHostTest, quitFlushes)
{
    open(QStringLiteral("a"), false);
    placeCaret(1);
    type(QStringLiteral("b"));
    // The signal is private to the application object; invoke it by name as Qt does.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_EQ(note, QStringLiteral("ab"));
}

TEST_F(EditorHostTest, teardownCommitsTheOpenSessionThenThePendingEdit)
{
    open(QStringLiteral("a"), false);
    placeCaret(1);
    type(QStringLiteral("b"));
    QStringList calls;
    coordinator->commitInlineSessions = [&] {
        calls << QStringLiteral("sessions");
        coordinator->programmaticEdit(QStringLiteral("コードを編集"), [](QTextCursor &cursor) {
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(QStringLiteral("S"));
            return EditorCoordinator::EditResult{{cursor.position() - 1, 1}, -1};
        });
    };
    coordinator->slashMenu.dismiss = [&] { calls << QStringLiteral("slash"); };
    host.reset();
    EXPECT_EQ(note, QStringLiteral("abS"));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("sessions"), QStringLiteral("slash")}));
}

// A light/dark switch only redraws: the document, its undo and redo history, the caret,
// the selection, the scroll and the search highlight all stay; the text shows in the new
// appearance's colours and undo still gives the text back.
TEST_F(EditorHostTest, themeSwitchKeepsHistoryCaretScrollAndHighlight)
{
    QStringList lines;
    for (int k = 0; k < 200; ++k)
        lines << QStringLiteral("line %1").arg(k);
    lines[1] = QStringLiteral("> a quote");
    const QString original = lines.join(u'\n');
    open(original, false);
    view->resize(400, 300);
    const QString shown = text();
    const QTextDocument *document = view->document();
    // Four undo steps in four places, then one of them undone: a redo step too.
    for (const int block : {0, 50, 100, 150}) {
        placeCaret(document->findBlockByNumber(block).position());
        type(QStringLiteral("X"));
        coordinator->commitSave();
    }
    ASSERT_EQ(document->availableUndoSteps(), 4);
    coordinator->undo();
    ASSERT_TRUE(document->isRedoAvailable());
    const QString undoneOnce = text();
    coordinator->commitSave();
    const int writes0 = writes;
    ASSERT_GT(coordinator->applyHighlight(QStringLiteral("line 1"), 0, false), 0);
    const QList<TextRange> hits = coordinator->search().highlight().ranges();
    QTextCursor selection(view->document());
    selection.setPosition(20);
    selection.setPosition(24, QTextCursor::KeepAnchor);
    view->setTextCursor(selection);
    view->verticalScrollBar()->setValue(0);
    view->viewport()->repaint();
    EXPECT_TRUE(view->extraSelections().isEmpty()); // nothing to recolour yet

    ASSERT_FALSE(NarveloTheme(theme).isDark());
    theme = NarveloTheme::newYork; // dark
    host->update(inputs());
    view->viewport()->repaint();

    EXPECT_EQ(view->document(), document);
    EXPECT_EQ(document->availableUndoSteps(), 3);
    EXPECT_TRUE(document->isRedoAvailable());
    EXPECT_EQ(view->textCursor().anchor(), 20);
    EXPECT_EQ(view->textCursor().position(), 24);
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    EXPECT_EQ(coordinator->search().highlight().ranges(), hits);
    EXPECT_EQ(writes, writes0);
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());
    EXPECT_EQ(coordinator->appliedThemeRawValue(), NarveloTheme(NarveloTheme::newYork).rawValue());

    // The shown text is drawn in the dark colours: the quote's too.
    const QColor label = SystemColors::color(SemanticColor::label, ColorScheme::dark);
    const QColor quote = SystemColors::color(SemanticColor::secondaryLabel, ColorScheme::dark);
    QList<QColor> drawn;
    for (const QTextEdit::ExtraSelection &override : view->extraSelections())
        drawn << override.format.foreground().color();
    EXPECT_TRUE(drawn.contains(label));
    EXPECT_TRUE(drawn.contains(quote));

    // Redo and undo still give the right text.
    coordinator->redo();
    EXPECT_NE(text(), undoneOnce);
    coordinator->undo();
    EXPECT_EQ(text(), undoneOnce);
    for (int k = 0; k < 3; ++k)
        coordinator->undo();
    EXPECT_EQ(text(), shown);
    EXPECT_EQ(document->availableUndoSteps(), 0);

    // Back to light: nothing left to recolour where the text is light already.
    theme = NarveloTheme::tokyo;
    host->update(inputs());
    view->viewport()->repaint();
    EXPECT_TRUE(view->extraSelections().isEmpty());
}

TEST_F(EditorHostTest, editabilityFollowsTheInputs)
{
    editable = false;
    open(QStringLiteral("a"), false);
    EXPECT_TRUE(view->isReadOnly());
    editable = true;
    host->update(inputs());
    EXPECT_FALSE(view->isReadOnly());
}

TEST_F(EditorHostTest, downloadAnnouncementWithoutIdsDoesNothing)
{
    open(QStringLiteral("a"), false);
    const int steps = view->document()->availableUndoSteps();
    coordinator->attachmentDidDownload({});
    coordinator->attachmentDidDownload({QStringLiteral("0123456789abcdef0123456789abcdef")});
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());
    EXPECT_EQ(view->document()->availableUndoSteps(), steps);
    EXPECT_EQ(writes, 0);
}

TEST_F(EditorHostTest, theCaretIsDrawnInTheThemeAccent)
{
    open(QStringLiteral("text"), false);
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    view->setFocus(Qt::OtherFocusReason);
    placeCaret(4);
    AccentCaret *caret = host->caret();
    const QRect rect = caret->caretRect();
    ASSERT_FALSE(rect.isEmpty());
    EXPECT_EQ(rect.height(), view->cursorRect().height());
    EXPECT_EQ(rect.left(), view->cursorRect().left());

    const auto accentPixels = [&] {
        const QImage image = view->viewport()->grab().toImage();
        const qreal scale = qreal(image.width()) / view->viewport()->width();
        const QColor accent = caret->color();
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor pixel = image.pixelColor(int(x * scale), int(y * scale));
                if (std::abs(pixel.red() - accent.red()) < 8 && std::abs(pixel.green() - accent.green()) < 8
                    && std::abs(pixel.blue() - accent.blue()) < 8)
                    ++count;
            }
        }
        return count;
    };
    EXPECT_EQ(caret->color(), NarveloTheme(NarveloTheme::tokyo).accent());
    EXPECT_GT(accentPixels(), rect.height());

    // The off phase of a blink draws nothing; a caret move shows it at once.
    caret->blink();
    EXPECT_TRUE(caret->caretRect().isEmpty());
    EXPECT_EQ(accentPixels(), 0);
    placeCaret(2);
    EXPECT_FALSE(caret->caretRect().isEmpty());

    // A new theme recolours it; a read-only view has none.
    theme = NarveloTheme::cairo;
    host->update(inputs());
    EXPECT_EQ(caret->color(), NarveloTheme(NarveloTheme::cairo).accent());
    editable = false;
    host->update(inputs());
    EXPECT_TRUE(caret->caretRect().isEmpty());
}

// One caret everywhere: the toolkit's own thin caret stays off, also in a document built
// again (an outside change, a new theme), and the accent caret is as tall as the line
// it stands in, in a heading as in body text.
TEST_F(EditorHostTest, theCaretLooksTheSameInEveryLineAndAfterARebuild)
{
    open(QStringLiteral("# Title\nbody"), false);
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    view->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(view->cursorWidth(), 0);
    changeNoteFromOutside(QStringLiteral("# Title\nbody text"));
    EXPECT_EQ(view->cursorWidth(), 0);
    theme = NarveloTheme::cairo;
    host->update(inputs());
    EXPECT_EQ(view->cursorWidth(), 0);

    AccentCaret *caret = host->caret();
    for (const int position : {5, 10}) {
        placeCaret(position);
        const QRect rect = caret->caretRect();
        ASSERT_FALSE(rect.isEmpty()) << position;
        EXPECT_EQ(rect.width(), AccentCaret::kWidth) << position;
        EXPECT_EQ(rect.height(), view->cursorRect().height()) << position;
        EXPECT_EQ(caret->color(), NarveloTheme(NarveloTheme::cairo).accent());
    }
}

// The view scrolls its viewport's pixels, and with them the viewport's child widgets, the
// accent caret among them: after a scroll (by hand, or by a paste or a redo that brings
// the caret into view) the bar is drawn where the caret stands and nowhere else, never as
// far from it as the view scrolled (a stray bar below a card, none at the caret).
TEST_F(EditorHostTest, theCaretIsDrawnWhereItStandsAfterTheViewScrolls)
{
    QStringList lines;
    for (int i = 0; i < 120; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    open(lines.join(u'\n'), false);
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    view->setFocus(Qt::OtherFocusReason);
    AccentCaret *caret = host->caret();
    QScrollBar *bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 400);

    // Drawn accent pixels in the caret's column, by viewport row.
    const auto accentRows = [&] {
        const QImage image = view->viewport()->grab().toImage();
        const qreal scale = qreal(image.width()) / view->viewport()->width();
        const QRect rect = caret->caretRect();
        const QColor accent = caret->color();
        QList<int> rows;
        for (int y = 0; y < view->viewport()->height(); ++y) {
            const QColor pixel = image.pixelColor(int((rect.left() + 0.5) * scale), int((y + 0.5) * scale));
            if (std::abs(pixel.red() - accent.red()) < 8 && std::abs(pixel.green() - accent.green()) < 8
                && std::abs(pixel.blue() - accent.blue()) < 8)
                rows.append(y);
        }
        return rows;
    };
    struct Move
    {
        const char *name;
        std::function<void()> run;
    };
    const Move moves[] = {
        {"scroll down, caret placed", [&] { bar->setValue(300); placeCaret(int(view->cursorForPosition(QPoint(100, 200)).position())); }},
        {"caret placed, scroll by a line", [&] { bar->setValue(bar->value() + 17); }},
        {"scroll up, caret placed", [&] { bar->setValue(40); placeCaret(int(view->cursorForPosition(QPoint(100, 120)).position())); }},
        {"typed after a jump to the end", [&] {
             placeCaret(view->document()->characterCount() - 1);
             view->ensureCursorVisible();
             QTest::keyClicks(view, QStringLiteral("x"));
         }},
        {"pasted at the top", [&] {
             placeCaret(0);
             view->ensureCursorVisible();
             QApplication::clipboard()->setText(QStringLiteral("a\nb\nc"));
             view->paste();
         }},
    };
    for (const Move &move : moves) {
        SCOPED_TRACE(move.name);
        move.run();
        QApplication::processEvents();
        const QRect rect = caret->caretRect();
        ASSERT_FALSE(rect.isEmpty());
        ASSERT_TRUE(view->viewport()->rect().contains(rect));
        const QList<int> rows = accentRows();
        ASSERT_FALSE(rows.isEmpty()) << "no caret drawn";
        EXPECT_GE(rows.first(), rect.top() - 1);
        EXPECT_LE(rows.last(), rect.bottom() + 1);
    }
}

namespace {

// Receives the links the editor hands to the system.
class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }
};

} // namespace

TEST_F(EditorHostTest, webLinksOpenAndOtherLinksAreSwallowed)
{
    struct Case
    {
        const char *href;
        bool opens;
    };
    const Case cases[] = {
        {"HTTPS://example.com/a", true},
        {"http://example.com/", true},
        {"mailto:someone@example.com", true},
        {"narvelo://att/0123456789abcdef0123456789abcdef.png", false},
        {"file:///etc/passwd", false},
        {"no scheme at all", false},
    };
    LinkCatcher catcher;
    for (const char *scheme : {"http", "https", "mailto", "narvelo", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    for (const Case &c : cases) {
        open(QStringLiteral("before "), false);
        QTextCursor cursor(view->document());
        cursor.movePosition(QTextCursor::End);
        QTextCharFormat link;
        link.setAnchor(true);
        link.setAnchorHref(QString::fromUtf8(c.href));
        cursor.insertText(QStringLiteral("the link"), link);
        catcher.urls.clear();
        QTextCursor inside(view->document());
        inside.setPosition(10);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->cursorRect(inside).center());
        EXPECT_EQ(catcher.urls.size(), c.opens ? 1 : 0) << c.href;
        EXPECT_EQ(EditorCoordinator::opensLink(QString::fromUtf8(c.href)), c.opens) << c.href;
        host.reset();
    }
    for (const char *scheme : {"http", "https", "mailto", "narvelo", "file"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

TEST_F(EditorHostTest, movingTheCaretAwayFromTheSlashQueryClosesTheMenu)
{
    open(QStringLiteral("ab /co"), false);
    bool shown = true;
    int dismissals = 0;
    coordinator->slashMenu.isShown = [&shown] { return shown; };
    coordinator->slashMenu.hasQueryAtCaret = [](NoteTextView &view) { return view.textCursor().position() >= 3; };
    coordinator->slashMenu.dismiss = [&] {
        shown = false;
        ++dismissals;
    };
    placeCaret(5);
    EXPECT_EQ(dismissals, 0);
    placeCaret(1);
    EXPECT_EQ(dismissals, 1);
    host.reset(); // the hooks hold this test's locals
}

TEST_F(EditorHostTest, aReloadWaitsForARunningCompositionAndMakesNoEditOfItsOwn)
{
    open(QStringLiteral("base"), false);
    placeCaret(4);
    sendPreedit(view, QStringLiteral("か"));
    ASSERT_TRUE(coordinator->isComposing());
    changeNoteFromOutside(QStringLiteral("remote text"));
    EXPECT_TRUE(coordinator->isComposing());
    EXPECT_EQ(text(), QStringLiteral("base"));
    sendPreedit(view, QString()); // cancelled
    EXPECT_FALSE(coordinator->isComposing());
    EXPECT_EQ(text(), QStringLiteral("remote text"));
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());
    EXPECT_EQ(writes, 0);
}

TEST_F(EditorHostTest, anOpenCardSessionIsCommittedBeforeOutsideContentCouldReplaceIt)
{
    open(QStringLiteral("mine"), false);
    bool sessionOpen = true;
    coordinator->commitInlineSessions = [this, &sessionOpen] {
        if (!sessionOpen)
            return;
        sessionOpen = false;
        coordinator->programmaticEdit(QStringLiteral("コードを編集"), [](QTextCursor &cursor) {
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(QStringLiteral(" edited"));
            return EditorCoordinator::EditResult{{4, 7}, -1};
        });
    };
    changeNoteFromOutside(QStringLiteral("theirs"));
    EXPECT_FALSE(sessionOpen);
    EXPECT_EQ(text(), QStringLiteral("mine edited")); // kept, and saved next
    EXPECT_TRUE(coordinator->hasPendingLocalEdits());
    pause();
    EXPECT_EQ(note, QStringLiteral("mine edited"));
    // With no session open the next outside change loads.
    changeNoteFromOutside(QStringLiteral("theirs"));
    EXPECT_EQ(text(), QStringLiteral("theirs"));
    host.reset(); // the hooks hold this test's locals
}

#include "EditorHostTest.moc"

// A freshly loaded (or reloaded) note keeps its builder's record, so the editor's search
// index costs nothing to take and then follows each edit: no search reads the whole note.
TEST_F(EditorHostTest, loadedNoteKeepsItsRecordForTheSearch)
{
    const QString content = QStringLiteral("<!-- tear-line:2025-03-01T08:00:00Z id:Ab3dE5gH -->\n"
                                        "first line\n```\ncode words\n```\nlast line");
    open(content);
    const FormatTable *table = FormatTable::of(*coordinator->document());
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->asBuilt()) << "nothing done after the build may count as a change";
    EXPECT_EQ(coordinator->searchResults(QStringLiteral("code")).size(), 1);

    view->setFocus();
    type(QStringLiteral("x"));
    EXPECT_FALSE(FormatTable::of(*coordinator->document())->asBuilt());
    EXPECT_EQ(coordinator->searchResults(QStringLiteral("words")).size(), 1);

    coordinator->flushPendingSave();
    // An outside change is an edit of the blocks it touched: the index follows it.
    changeNoteFromOutside(note + QStringLiteral("\nmore code"));
    EXPECT_EQ(coordinator->searchResults(QStringLiteral("code")).size(), 2);
}

// After a switch the text looks as it does in a note opened in the new theme: every run,
// also the ones after an inline code's filled background, in the new colours.
TEST_F(EditorHostTest, switchedThemeDrawsAsANoteOpenedInIt)
{
    const QString content = QStringLiteral("朝は**雨**。駅まで `make` が *遅い* ことに `git` 気づいた `x`。\n> 引用\n---\n- 項目");
    auto picture = [&] {
        view->resize(600, 200);
        view->viewport()->repaint();
        return view->viewport()->grab().toImage();
    };
    open(content, false);
    picture();
    // As the application does: the window's colours first, then the editor's inputs.
    ThemeApplier::apply(NarveloTheme::newYork);
    QCoreApplication::processEvents();
    theme = NarveloTheme::newYork;
    host->update(inputs());
    const QImage switched = picture();
    host.reset();
    open(content, false);
    const QImage opened = picture();
    ASSERT_EQ(switched.size(), opened.size());
    // The old colours drawn below the new ones show at most in a glyph's soft edge or a
    // pixel column where an inline code's fill meets the next glyph; a run left in the
    // old colour (or not drawn) differs in hundreds of pixels.
    int differing = 0;
    for (int y = 0; y < opened.height(); ++y) {
        for (int x = 0; x < opened.width(); ++x) {
            const QRgb a = switched.pixel(x, y);
            const QRgb b = opened.pixel(x, y);
            if (std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))})
                > 64)
                ++differing;
        }
    }
    EXPECT_LT(differing, 10);
    ThemeApplier::apply(NarveloTheme::tokyo);
}
