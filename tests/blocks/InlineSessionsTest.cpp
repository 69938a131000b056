/*
 * Tests the inline editing sessions that let code, toggle, task-title and table-cell cards be
 * edited in place. The first group calls the sessions' static rules directly: field and cell
 * frames, hit testing, Tab order, toggle splitting and cell text. The second group opens a note in
 * the editor fixture, starts a session through InlineSessions, types into the session's widget and
 * checks what commit or Escape leaves behind: the markdown, the undo steps, the step name, the
 * focus and the card state. openSessions must run before any session is touched, and tests that
 * loop over kinds reset the host between rounds so each round starts with a fresh editor.
 */
#include "BlockEditFixture.h"

#include "blocks/InlineSessions.h"
#include "cards/TableCodeCards.h"
#include "cards/ToggleTaskCards.h"
#include "editor/TextHitTest.h"
#include "model/NoteBreak.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

using namespace EditorTestSupport;

namespace {

using Cell = InlineTableCellEditSession::Cell;

// Three rows of two columns. The tests rely on this shape: {2,1} is the last cell, a row is 38
// high in the card rects used below, and row 0 can be edited like any other row.
const TableModel kTable{{{QStringLiteral("A"), QStringLiteral("B")},
                         {QStringLiteral("1"), QStringLiteral("2")},
                         {QStringLiteral("3"), QStringLiteral("4")}}};

// Puts the code block between an "intro" line and an "end" line, so a commit can be checked
// against the whole note and not just the block.
QString codeNote(const QString &code)
{
    return QStringLiteral("intro\n") + CodeModel{code, QString()}.markdown() + QStringLiteral("\nend");
}

} // namespace

// Pure rules -------------------------------------------------------------------------

TEST(InlineSessionRulesTest, taskFieldStopsBeforeTheDueDayAndIsNeverNarrowerThan40)
{
    const QRectF card(10, 100, 400, 40);
    // Without a due day the field starts 44 right of the card and 9 down: x = 10+44 = 54, y =
    // 100+9 = 109, width 400-44-14 = 342, height 22.
    EXPECT_EQ(InlineTaskTitleEditSession::fieldFrame(card, false), QRectF(54, 109, 400 - 44 - 14, 22));
    // With a due day, 96 is kept free on the right in place of 14: width 400-44-96 = 260.
    EXPECT_EQ(InlineTaskTitleEditSession::fieldFrame(card, true), QRectF(54, 109, 400 - 44 - 96, 22));
    // A 100-wide card with a due day would give 100-44-96 = -40, so the width is clamped up to 40.
    EXPECT_EQ(InlineTaskTitleEditSession::fieldFrame(QRectF(0, 0, 100, 40), true).width(), 40);
}

TEST(InlineSessionRulesTest, cellFrameIsTheColumnAtTheRowPitchInsetByOneAndAHalf)
{
    // The card height is three rows at a 38 pitch plus one.
    const QRectF card(20, 50, 300, 3 * 38 + 1);
    // Each of the two columns is 300/2 = 150 wide and is inset by 1.5 on each side: x = 20+1.5, y
    // = 50+1.5, width 150-3 = 147, height 38-3 = 35.
    EXPECT_EQ(InlineTableCellEditSession::cellFrame(kTable, card, {0, 0}), QRectF(21.5, 51.5, 147, 35));
    // Cell {2,1} is one column and two rows further on: x = 20+150+1.5 = 171.5, y = 50+2*38+1.5 =
    // 127.5.
    EXPECT_EQ(InlineTableCellEditSession::cellFrame(kTable, card, {2, 1}), QRectF(171.5, 127.5, 147, 35));
}

TEST(InlineSessionRulesTest, pointToCellClampsBelowTheLastRowAndRightOfTheLastColumn)
{
    const QRectF card(20, 50, 300, 3 * 38 + 1);
    // y = 89 is just past the first row's bottom edge at 50+38 = 88, so it falls in row 1. Points
    // outside the card clamp to the nearest row and column, and are never rejected.
    const struct
    {
        QPointF point;
        Cell cell;
    } cases[] = {
        {{21, 51}, {0, 0}},   {{200, 51}, {0, 1}}, {{30, 50 + 38 + 1}, {1, 0}},
        {{30, 500}, {2, 0}},  // below the last row
        {{900, 60}, {0, 1}},  // right of the last column
        {{0, 0}, {0, 0}},     // above and left
    };
    // Streaming the point into the failure message shows which case broke.
    for (const auto &c : cases)
        EXPECT_EQ(InlineTableCellEditSession::cellAt(kTable, card, c.point), c.cell) << c.point.x() << "," << c.point.y();
}

TEST(InlineSessionRulesTest, tabAndBacktabWalkTheCellsAndStopAtBothEnds)
{
    // Cells are walked row by row, header row included. Forward from the last cell and backward
    // from the first both give no cell.
    const struct
    {
        Cell from;
        bool forward;
        std::optional<Cell> to;
    } cases[] = {
        {{0, 0}, true, Cell{0, 1}},  {{0, 1}, true, Cell{1, 0}},   {{2, 1}, true, std::nullopt},
        {{1, 0}, false, Cell{0, 1}}, {{1, 1}, false, Cell{1, 0}},  {{0, 0}, false, std::nullopt},
    };
    for (const auto &c : cases) {
        const std::optional<Cell> next = InlineTableCellEditSession::nextCell(kTable, c.from, c.forward);
        // Presence is checked first, and the values are compared only when both sides hold one, so
        // an empty optional is never dereferenced.
        EXPECT_EQ(next.has_value(), c.to.has_value()) << c.from.row << "," << c.from.column << " " << c.forward;
        if (next && c.to) {
            EXPECT_EQ(*next, *c.to);
        }
    }
}

TEST(InlineSessionRulesTest, toggleTextSplitsIntoTitleAndBody)
{
    // The first line is the title and everything after the first newline is the body, blank lines
    // kept. Every result comes back open. An empty text gives an empty title and body, and a
    // leading newline gives an empty title.
    EXPECT_EQ(InlineToggleEditSession::split(QString()), (ToggleModel{QString(), QString(), true}));
    EXPECT_EQ(InlineToggleEditSession::split(QStringLiteral("T")), (ToggleModel{QStringLiteral("T"), QString(), true}));
    EXPECT_EQ(InlineToggleEditSession::split(QStringLiteral("T\na\n\nb")),
              (ToggleModel{QStringLiteral("T"), QStringLiteral("a\n\nb"), true}));
    EXPECT_EQ(InlineToggleEditSession::split(QStringLiteral("\nbody")), (ToggleModel{QString(), QStringLiteral("body"), true}));
}

TEST(InlineSessionRulesTest, cellTextIsOneLineAndKeepsABarAsItsFullWidthForm)
{
    // A newline becomes a space and a bar becomes the full-width bar, so the cell text stays on
    // one line with no plain bar in it, which a markdown table would read as a cell boundary.
    EXPECT_EQ(InlineTableCellEditSession::cellText(u"a|b\nc"), QStringLiteral("a｜b c"));
    EXPECT_EQ(InlineTableCellEditSession::cellText(u"plain"), QStringLiteral("plain"));
}

// Sessions in the editor -------------------------------------------------------------

class InlineSessionTest : public BlockEditFixture
{
protected:
    // Activates the host window and waits for it, because the focus checks need an active window.
    // It then focuses the view so a closed session can be seen handing focus back, and fetches the
    // blocks' InlineSessions, failing the test when there is none.
    void openSessions(const QString &content, bool journal = false)
    {
        openBlocks(content, journal);
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        view->setFocus();
        sessions = InlineSessions::of(*blocks);
        ASSERT_TRUE(sessions);
    }

    // The n-th card in document order.
    BlockCardPtr card(int n = 0) const { return cardsOf(*view->document()).at(n); }
    // Card rect from the document, shifted by both scroll bar values into viewport coordinates,
    // where the session widgets are placed.
    QRectF cardViewRect(const BlockCardPtr &c) const
    {
        const QRectF rect = TextHitTest::cardRect(*view->document(), *blocks->positionOfCard(c.get()));
        return rect.translated(-view->horizontalScrollBar()->value(), -view->verticalScrollBar()->value());
    }
    // A click elsewhere in the note takes the focus from the session's editor.
    void clickIntoNote() { view->setFocus(Qt::MouseFocusReason); }
    // Sends the key straight to the given widget, whatever holds the focus.
    void keyInto(QWidget *widget, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(widget, k, modifiers);
    }

    // Stays null until openSessions has run.
    InlineSessions *sessions = nullptr;
};

TEST_F(InlineSessionTest, codeGrowsAsItIsTypedAndCommitsOnClickElsewhereAsOneNamedStep)
{
    const QString note = codeNote(QStringLiteral("x"));
    openSessions(note);
    const BlockCardPtr code = card();
    // Taken before the session opens, so any step the commit adds shows as a rise.
    const int steps = undoSteps();
    sessions->beginInlineCodeEdit(code);
    InlineCodeEditSession *session = sessions->inlineCodeEdit();
    ASSERT_TRUE(session);
    QPlainTextEdit *overlay = session->overlay();
    const QRectF before = cardViewRect(code);
    // The overlay sits inside the card, inset by 14 on the left and right and by 12 on the top and
    // bottom.
    EXPECT_EQ(overlay->geometry(), QRectF(before.left() + 14, before.top() + 12, before.width() - 28, before.height() - 24).toRect());
    EXPECT_EQ(QApplication::focusWidget(), overlay);
    // The card stops drawing its own text, so only the overlay's text shows.
    EXPECT_TRUE(static_cast<CodeAttachment &>(*code).hidesTextWhileEditing());

    QTest::keyClicks(overlay, QStringLiteral("y"));
    QTest::keyClick(overlay, Qt::Key_Return);
    QTest::keyClicks(overlay, QStringLiteral("z"));
    // The card shows the typed code at once, even though the note is not yet written.
    EXPECT_EQ(static_cast<CodeAttachment &>(*code).shownCode().text, QStringLiteral("xy\nz"));
    EXPECT_EQ(markdown(), note); // nothing written while the session is open
    const QRectF grown = cardViewRect(code);
    EXPECT_GT(grown.height(), before.height());
    QCoreApplication::processEvents(); // the overlay follows the card once laid out
    // After layout the overlay is again the card's height minus its 24 of vertical inset.
    EXPECT_EQ(overlay->height(), int(grown.height() - 24));

    clickIntoNote();
    EXPECT_FALSE(sessions->hasOpenSession());
    EXPECT_FALSE(static_cast<CodeAttachment &>(*code).hidesTextWhileEditing());
    EXPECT_EQ(markdown(), codeNote(QStringLiteral("xy\nz")));
    EXPECT_GT(undoSteps(), steps);
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("コードを編集"));
    // A single undo brings back the original note, so the whole session went in as one step.
    coordinator->undo();
    EXPECT_EQ(markdown(), note);
}

TEST_F(InlineSessionTest, codeKeepsANoBreakSpaceAndAnUnchangedCommitMakesNoStep)
{
    // A no-break space must survive both the session's load and its commit, and must not be turned
    // into a plain space.
    const QString note = codeNote(QStringLiteral("a\u00A0b"));
    openSessions(note);
    const int steps = undoSteps();
    sessions->beginInlineCodeEdit(card());
    // Opening and closing with nothing typed adds no step and leaves the note unchanged.
    clickIntoNote();
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(markdown(), note);

    sessions->beginInlineCodeEdit(card());
    QTest::keyClicks(sessions->inlineCodeEdit()->overlay(), QStringLiteral("!"));
    clickIntoNote();
    EXPECT_EQ(markdown(), codeNote(QStringLiteral("a\u00A0b!")));
}

// Escape in every kind: the note byte for byte as it was, no undo step, the card as it was,
// the focus back in the note.
TEST_F(InlineSessionTest, escapeInEverySessionLeavesTheNoteAndTheCardAsTheyWere)
{
    // One card of each kind, the toggle closed, so every session kind is covered within one note.
    const QString note = QStringLiteral("intro\n") + CodeModel{QStringLiteral("x"), QString()}.markdown() + u'\n' +
                         ToggleModel{QStringLiteral("T"), QStringLiteral("body"), false}.markdown() + u'\n' +
                         TaskModel{QStringLiteral("task"), false, std::nullopt}.markdown() + u'\n' + kTable.markdown() +
                         QStringLiteral("\nend");
    openSessions(note);
    const QList<BlockCardPtr> cards = cardsOf(*view->document());
    ASSERT_EQ(cards.size(), 4);
    const QString before = markdown();
    const int steps = undoSteps();
    // Each opener returns the widget that takes the keys: the overlay for code and toggle, the
    // line field for task title and table cell.
    const std::function<QWidget *()> open[] = {
        [&]() -> QWidget * {
            sessions->beginInlineCodeEdit(cards[0]);
            return sessions->inlineCodeEdit()->overlay();
        },
        [&]() -> QWidget * {
            sessions->beginInlineToggleEdit(cards[1]);
            return sessions->inlineToggleEdit()->overlay();
        },
        [&]() -> QWidget * {
            sessions->beginInlineTaskTitleEdit(cards[2]);
            return sessions->inlineTaskTitleEdit()->field();
        },
        [&]() -> QWidget * {
            sessions->beginInlineTableCellEdit(cards[3], 1, 1);
            return sessions->inlineTableCellEdit()->field();
        },
    };
    // The same note is reused for every kind, so each round also checks that the previous Escape
    // left nothing behind.
    for (int kind = 0; kind < 4; ++kind) {
        QWidget *editor = open[kind]();
        ASSERT_TRUE(editor) << kind;
        QTest::keyClicks(editor, QStringLiteral("typed"));
        keyInto(editor, Qt::Key_Escape);
        EXPECT_FALSE(sessions->hasOpenSession()) << kind;
        EXPECT_EQ(markdown(), before) << kind;
        EXPECT_EQ(undoSteps(), steps) << kind;
        EXPECT_EQ(QApplication::focusWidget(), view) << kind;
        // The card list matches the one taken before, so Escape left the same cards in place.
        EXPECT_EQ(cardsOf(*view->document()), cards) << kind;
    }
    // The toggle, shown open while it was edited, is closed again after Escape.
    const auto &toggle = static_cast<ToggleAttachment &>(*cards[1]);
    EXPECT_FALSE(toggle.shownToggle().isOpen);
    EXPECT_FALSE(toggle.hidesTextWhileEditing());
    EXPECT_FALSE(static_cast<TaskAttachment &>(*cards[2]).hidesTitleWhileEditing());
}

TEST_F(InlineSessionTest, aClosedToggleShowsOpenAndAnUnchangedCommitLeavesItOpen)
{
    const ToggleModel closed{QStringLiteral("Title"), QStringLiteral("body"), false};
    openSessions(QStringLiteral("intro\n") + closed.markdown() + QStringLiteral("\nend"));
    const BlockCardPtr toggle = card();
    const qreal closedHeight = cardViewRect(toggle).height();
    sessions->beginInlineToggleEdit(toggle);
    ASSERT_TRUE(sessions->inlineToggleEdit());
    // A closed toggle is shown open for the session, so its card grows taller.
    EXPECT_GT(cardViewRect(toggle).height(), closedHeight);
    // 5 is the length of "Title": the cursor starts at the end of the title line.
    EXPECT_EQ(sessions->inlineToggleEdit()->overlay()->textCursor().position(), 5); // end of the title
    clickIntoNote();
    ToggleModel open = closed;
    open.isOpen = true;
    // The commit writes the toggle open, so even with no text changed the note does change.
    EXPECT_EQ(markdown(), QStringLiteral("intro\n") + open.markdown() + QStringLiteral("\nend"));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("トグルを編集"));
}

TEST_F(InlineSessionTest, toggleTitleAndBodyAreCommittedFromTheirLines)
{
    // The note has no line after the toggle, unlike the other tests.
    openSessions(QStringLiteral("intro\n") + ToggleModel{QStringLiteral("T"), QString(), true}.markdown());
    sessions->beginInlineToggleEdit(card());
    QPlainTextEdit *overlay = sessions->inlineToggleEdit()->overlay();
    // The cursor starts at the end of "T", so this makes the title "Title".
    QTest::keyClicks(overlay, QStringLiteral("itle"));
    overlay->moveCursor(QTextCursor::End);
    // Moving to the end puts the text on the body line, so the overlay holds a line for the body
    // even when the body is empty.
    QTest::keyClicks(overlay, QStringLiteral("line 1"));
    QTest::keyClick(overlay, Qt::Key_Tab); // text in the body, not a focus move
    EXPECT_EQ(QApplication::focusWidget(), overlay);
    clickIntoNote();
    const ToggleModel edited{QStringLiteral("Title"), QStringLiteral("line 1\t"), true};
    // The committed note ends with a newline after the toggle, which the opened note did not have.
    EXPECT_EQ(markdown(), QStringLiteral("intro\n") + edited.markdown() + u'\n');
}

TEST_F(InlineSessionTest, taskTitleCommitsOnReturnAndAPastedLineBreakBecomesASpace)
{
    const TaskModel task{QStringLiteral("old"), false, QStringLiteral("2025-03-04")};
    openSessions(QStringLiteral("intro\n") + task.markdown() + QStringLiteral("\nend"));
    const BlockCardPtr card0 = card();
    sessions->beginInlineTaskTitleEdit(card0);
    InlineTaskTitleEditSession *session = sessions->inlineTaskTitleEdit();
    ASSERT_TRUE(session);
    // The task has a due day, so the field keeps the due-day space free on the right.
    EXPECT_EQ(session->field()->geometry(), InlineTaskTitleEditSession::fieldFrame(cardViewRect(card0), true).toRect());
    EXPECT_TRUE(static_cast<TaskAttachment &>(*card0).hidesTitleWhileEditing());
    // The whole old title starts selected, so the paste replaces it.
    EXPECT_EQ(session->field()->selectedText(), QStringLiteral("old"));
    QApplication::clipboard()->setText(QStringLiteral("new\ntitle"));
    // The two pasted lines come out as "new title", joined by a space.
    session->field()->paste();
    keyInto(session->field(), Qt::Key_Return);
    EXPECT_FALSE(sessions->hasOpenSession());
    TaskModel edited = task;
    edited.title = QStringLiteral("new title");
    EXPECT_EQ(markdown(), QStringLiteral("intro\n") + edited.markdown() + QStringLiteral("\nend"));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("タスクを編集"));
}

TEST_F(InlineSessionTest, tableTabWalksTheCellsCommittingOnlyChangedOnesAndStopsAtTheEnds)
{
    const QString note = QStringLiteral("intro\n") + kTable.markdown() + QStringLiteral("\nend");
    openSessions(note);
    const int steps = undoSteps();
    sessions->beginInlineTableCellEdit(card(), 0, 0);
    ASSERT_TRUE(sessions->inlineTableCellEdit());
    // Moving off a cell that was not changed adds no step, and the session goes on in the next
    // cell.
    keyInto(sessions->inlineTableCellEdit()->field(), Qt::Key_Tab); // unchanged: no commit
    ASSERT_TRUE(sessions->inlineTableCellEdit());
    EXPECT_EQ(sessions->inlineTableCellEdit()->cell(), (Cell{0, 1}));
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(QApplication::focusWidget(), sessions->inlineTableCellEdit()->field());

    // The cell's old text "B" is replaced, not extended, so a cell opened by Tab starts with its
    // text selected. The bar is stored as the full-width bar.
    QTest::keyClicks(sessions->inlineTableCellEdit()->field(), QStringLiteral("b|c"));
    keyInto(sessions->inlineTableCellEdit()->field(), Qt::Key_Tab); // changed: commit, then row 1
    ASSERT_TRUE(sessions->inlineTableCellEdit());
    EXPECT_EQ(sessions->inlineTableCellEdit()->cell(), (Cell{1, 0}));
    // The commit can replace the card, and the session then follows the card that is in the
    // document now.
    EXPECT_EQ(sessions->inlineTableCellEdit()->card(), card()); // on the committed card
    EXPECT_GT(undoSteps(), steps);
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("テーブルを編集"));

    // Going back adds no step because nothing was typed.
    keyInto(sessions->inlineTableCellEdit()->field(), Qt::Key_Backtab);
    EXPECT_EQ(sessions->inlineTableCellEdit()->cell(), (Cell{0, 1}));
    // Closes the session without moving on, before the two end cases.
    sessions->endInlineTableCellEdit(false, FieldMovement::none);

    // The last cell: Tab commits and opens nothing; the first: Shift+Tab likewise.
    sessions->beginInlineTableCellEdit(card(), 2, 1);
    QTest::keyClicks(sessions->inlineTableCellEdit()->field(), QStringLiteral("z"));
    // From the last cell, Tab commits "z" in place of "4" and opens no further cell.
    keyInto(sessions->inlineTableCellEdit()->field(), Qt::Key_Tab);
    EXPECT_FALSE(sessions->hasOpenSession());
    sessions->beginInlineTableCellEdit(card(), 0, 0);
    // Shift+Tab acts like Backtab. From the first cell with nothing typed it just closes.
    keyInto(sessions->inlineTableCellEdit()->field(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_FALSE(sessions->hasOpenSession());
    // Once the last session closes, the focus is back in the view.
    EXPECT_EQ(QApplication::focusWidget(), view);

    TableModel edited = kTable;
    edited.rows[0][1] = QStringLiteral("b｜c");
    edited.rows[2][1] = QStringLiteral("z");
    EXPECT_EQ(markdown(), QStringLiteral("intro\n") + edited.markdown() + QStringLiteral("\nend"));
    // Each committed cell is one undo step.
    coordinator->undo();
    // Two committed cells, so two undos restore the note.
    coordinator->undo();
    EXPECT_EQ(markdown(), note);
}

TEST_F(InlineSessionTest, aClickOnATableCellOpensThatCell)
{
    openSessions(QStringLiteral("intro\n") + kTable.markdown() + QStringLiteral("\nend"));
    // Document coordinates, not shifted by the scroll bars, are what handleAttachmentClick is
    // given here.
    const QRectF rect = TextHitTest::cardRect(*view->document(), *blocks->positionOfCard(card().get()));
    // Near the right edge is column 1, and 10 past the first 38-high row is row 1, so cell {1,1},
    // which holds "2".
    ASSERT_TRUE(view->handleAttachmentClick(QPointF(rect.right() - 5, rect.top() + 38 + 10)));
    ASSERT_TRUE(sessions->inlineTableCellEdit());
    EXPECT_EQ(sessions->inlineTableCellEdit()->cell(), (Cell{1, 1}));
    EXPECT_EQ(sessions->inlineTableCellEdit()->field()->text(), QStringLiteral("2"));
}

TEST_F(InlineSessionTest, deactivatingTheWindowLeavesTheSessionOpen)
{
    openSessions(codeNote(QStringLiteral("x")));
    sessions->beginInlineCodeEdit(card());
    QPlainTextEdit *overlay = sessions->inlineCodeEdit()->overlay();
    // Losing focus because the window went inactive or a popup opened keeps the session and what
    // was typed.
    for (const Qt::FocusReason reason : {Qt::ActiveWindowFocusReason, Qt::PopupFocusReason}) {
        QFocusEvent out(QEvent::FocusOut, reason);
        QApplication::sendEvent(overlay, &out);
        EXPECT_TRUE(sessions->inlineCodeEdit()) << reason;
    }
    // A focus loss from the mouse closes the session.
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(overlay, &out);
    EXPECT_FALSE(sessions->inlineCodeEdit());
}

TEST_F(InlineSessionTest, startingASessionCommitsTheOpenOne)
{
    openSessions(QStringLiteral("intro\n") + CodeModel{QStringLiteral("x"), QString()}.markdown() + u'\n' +
                 TaskModel{QStringLiteral("t"), false, std::nullopt}.markdown());
    sessions->beginInlineCodeEdit(card(0));
    QTest::keyClicks(sessions->inlineCodeEdit()->overlay(), QStringLiteral("y"));
    // Starting the task session first commits the code session, so the committed code, not just
    // the shown code, now reads "xy".
    sessions->beginInlineTaskTitleEdit(card(1));
    EXPECT_FALSE(sessions->inlineCodeEdit());
    ASSERT_TRUE(sessions->inlineTaskTitleEdit());
    EXPECT_EQ(static_cast<const CodeAttachment &>(*card(0)).code().text, QStringLiteral("xy"));
}

// A remote change while a session is open: the session is committed first, then the
// remote text comes in; what was typed is in the note.
TEST_F(InlineSessionTest, aRemoteChangeDuringAnyOpenSessionLosesNothing)
{
    const QString base = CodeModel{QStringLiteral("x"), QString()}.markdown() + u'\n' +
                         ToggleModel{QStringLiteral("T"), QString(), true}.markdown() + u'\n' +
                         TaskModel{QStringLiteral("t"), false, std::nullopt}.markdown() + u'\n' + kTable.markdown();
    // Each kind gets a freshly opened note, and the host is reset at the end of every round.
    for (int kind = 0; kind < 4; ++kind) {
        openSessions(base);
        QWidget *editor = nullptr;
        switch (kind) {
        case 0:
            sessions->beginInlineCodeEdit(card(0));
            editor = sessions->inlineCodeEdit()->overlay();
            // Code, task and table sessions move to the end so "Q" is added after the old text.
            // The toggle cursor already starts at the end of the title.
            sessions->inlineCodeEdit()->overlay()->moveCursor(QTextCursor::End);
            break;
        case 1:
            sessions->beginInlineToggleEdit(card(1));
            editor = sessions->inlineToggleEdit()->overlay();
            break;
        case 2:
            sessions->beginInlineTaskTitleEdit(card(2));
            editor = sessions->inlineTaskTitleEdit()->field();
            sessions->inlineTaskTitleEdit()->field()->end(false);
            break;
        default:
            // Cell {1,0} holds "1", so the typed result is "1Q".
            sessions->beginInlineTableCellEdit(card(3), 1, 0);
            editor = sessions->inlineTableCellEdit()->field();
            sessions->inlineTableCellEdit()->field()->end(false);
            break;
        }
        ASSERT_TRUE(editor) << kind;
        QTest::keyClicks(editor, QStringLiteral("Q"));
        // Announcing the remote change must close the open session, committing it, before the
        // outside text comes in.
        coordinator->cloudSyncWillApplyRemote();
        EXPECT_FALSE(sessions->hasOpenSession()) << kind;
        const QString local = note;
        // The outside change puts a "remote" line in front of the fixture's note text.
        changeNoteFromOutside(QStringLiteral("remote\n") + local);
        const QString after = markdown();
        EXPECT_TRUE(after.startsWith(QStringLiteral("remote\n"))) << kind;
        const QString typed[] = {QStringLiteral("xQ"), QStringLiteral("TQ"), QStringLiteral("tQ"), QStringLiteral("1Q")};
        // The typed "Q" is still next to each card's old text after the remote change.
        EXPECT_TRUE(after.contains(typed[kind])) << kind << qPrintable(after);
        host.reset();
    }
}

TEST_F(InlineSessionTest, insertingCodeToggleAndTaskOpensTheirEditorAtOnce)
{
    const struct
    {
        InsertBlock::Kind kind;
        std::function<bool(InlineSessions &)> open;
    } cases[] = {
        {InsertBlock::code, [](InlineSessions &s) { return s.inlineCodeEdit() != nullptr; }},
        {InsertBlock::toggle, [](InlineSessions &s) { return s.inlineToggleEdit() != nullptr; }},
        {InsertBlock::task, [](InlineSessions &s) { return s.inlineTaskTitleEdit() != nullptr; }},
    };
    for (const auto &c : cases) {
        openSessions(QStringLiteral("abc"));
        // The caret goes at 3, the end of "abc", where the new block is inserted.
        placeCaret(3);
        blocks->insert(InsertBlock(c.kind));
        EXPECT_TRUE(c.open(*sessions)) << int(c.kind);
        QWidget *focus = QApplication::focusWidget();
        // The focus has moved to the new session's editor, away from the view.
        ASSERT_NE(focus, view);
        QTest::keyClicks(focus, QStringLiteral("new"));
        clickIntoNote();
        EXPECT_TRUE(markdown().contains(QStringLiteral("new"))) << int(c.kind);
        host.reset();
    }
}

// A session's commit keeps the paragraph's journal date and id, days later too.
TEST_F(InlineSessionTest, aCommittedSessionKeepsTheParagraphsDateAndId)
{
    // A fixed moment, so the marker, and with it the paragraph's date, are known in advance.
    const QDateTime day = QDateTime::fromSecsSinceEpoch(1740816000, Qt::UTC);
    const QString marker = NoteBreak::marker(day, QStringLiteral("Ab3dE5gH"));
    // The last argument opens the note as a journal.
    openSessions(marker + u'\n' + TaskModel{QStringLiteral("t"), false, std::nullopt}.markdown(), true);
    const int position = *blocks->positionOfCard(card().get());
    const QTextBlockFormat before = blockAt(position).blockFormat();
    ASSERT_TRUE(before.hasProperty(NoteKeys::noteDate.property));
    // Three days pass before the edit, so a date taken from the clock at commit time would differ
    // from the stored one.
    clock.advanceMs(3 * 86400000LL);
    sessions->beginInlineTaskTitleEdit(card());
    sessions->inlineTaskTitleEdit()->field()->setText(QStringLiteral("renamed"));
    keyInto(sessions->inlineTaskTitleEdit()->field(), Qt::Key_Return);
    const QTextBlockFormat after = blockAt(position).blockFormat();
    EXPECT_EQ(static_cast<const TaskAttachment &>(*card()).task().title, QStringLiteral("renamed"));
    // The block at the card's position keeps both the date and the section id properties it had
    // before the commit.
    EXPECT_EQ(after.property(NoteKeys::noteDate.property), before.property(NoteKeys::noteDate.property));
    EXPECT_EQ(after.property(NoteKeys::noteSectionId.property), before.property(NoteKeys::noteSectionId.property));
    EXPECT_TRUE(markdown().startsWith(marker + u'\n'));
}

// A note that cannot be edited opens no editor: what would be typed there could not be kept.
TEST_F(InlineSessionTest, aReadOnlyNoteOpensNoSession)
{
    // Set before openSessions so the note opens read-only.
    editable = false;
    openSessions(codeNote(QStringLiteral("x")));
    sessions->beginInlineCodeEdit(card());
    EXPECT_FALSE(sessions->hasOpenSession());
    // With no session opened, the card keeps drawing its own text.
    EXPECT_FALSE(static_cast<CodeAttachment &>(*card()).hidesTextWhileEditing());
}

// A real mouse click: the press on a cell opens it, a later press elsewhere in the note
// commits it.
TEST_F(InlineSessionTest, aMouseClickOpensACellAndAClickElsewhereCommitsIt)
{
    openSessions(QStringLiteral("intro\n") + kTable.markdown() + QStringLiteral("\nend"));
    const QRectF rect = cardViewRect(card());
    // Viewport coordinates: 20 in from the left is column 0, and 10 past the first 38-high row is
    // row 1, so cell {1,0}, which holds "1".
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(int(rect.left() + 20), int(rect.top() + 38 + 10)));
    ASSERT_TRUE(sessions->inlineTableCellEdit());
    EXPECT_EQ(sessions->inlineTableCellEdit()->cell(), (Cell{1, 0}));
    EXPECT_EQ(QApplication::focusWidget(), sessions->inlineTableCellEdit()->field());
    sessions->inlineTableCellEdit()->field()->setText(QStringLiteral("9"));
    // The second press lands near the view's top-left corner, away from the cell, and commits the
    // field's "9".
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(sessions->hasOpenSession());
    TableModel edited = kTable;
    edited.rows[1][0] = QStringLiteral("9");
    EXPECT_EQ(markdown(), QStringLiteral("intro\n") + edited.markdown() + QStringLiteral("\nend"));
}
