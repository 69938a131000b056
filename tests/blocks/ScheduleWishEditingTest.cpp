/*
 * Tests inline editing of schedule and wish cards in the block editor, first through static rules
 * and then through a live editor view. The rule tests feed tables into static functions: where a
 * click on a schedule card lands, how a row session's typed text becomes a new schedule, the
 * prefill text, the field frames and the wish star zone. The fixture opens a markdown note in a
 * focused editor window and fetches the per-editor helpers. The tests then drive clicks, keys,
 * context menus and the date popover, and check the written markdown, undo step counts and names,
 * focus and the card attachment's editing flags. Sessions are reached through InlineSessions,
 * which the last test expects to hold at most one open row or title session at a time.
 */
#include "BlockEditFixture.h"

#include "blocks/CardActions.h"
#include "blocks/CardDatePopup.h"
#include "blocks/InlineSessions.h"
#include "blocks/ScheduleCardEditor.h"
#include "blocks/ScheduleEditSheet.h"
#include "blocks/WishCardEditor.h"
#include "cards/ScheduleWishCards.h"
#include "editor/TextHitTest.h"
#include "model/NoteBreak.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>

using namespace EditorTestSupport;

namespace {

using Outcome = InlineScheduleRowEditSession::Outcome;
using Row = ScheduleModel::Row;
using Target = ScheduleCardEditor::ClickTarget;

// Builds a schedule row from a Latin-1 time and a UTF-8 text, so the tables can mix ASCII times
// with Japanese texts in plain literals.
Row row(const char *time, const char *text)
{
    return Row{QString::fromLatin1(time), QString::fromUtf8(text)};
}

// Places the schedule's markdown lines between an "intro" line and an "end" line, so every check
// also proves that the neighbouring lines survive the card being written back; the day defaults to
// the one every table and model in this file uses.
QString scheduleNote(const QList<Row> &rows, const QString &day = QStringLiteral("2025-03-01"))
{
    return QStringLiteral("intro\n") + ScheduleModel{day, rows}.markdownLines().join(u'\n') + QStringLiteral("\nend");
}

// One wish's markdown line, not achieved unless asked, as WishModel writes it.
QString wishLine(const QString &title, bool achieved = false)
{
    return WishModel{title, achieved}.markdown();
}

} // namespace

// Pure rules -------------------------------------------------------------------------------

TEST(ScheduleRulesTest, clickMapsTheDayTheRowsAndANewRow)
{
    // The height is a 34-point header, two 26-point rows and 8 points below, so the bands the
    // cases probe are: header y 100 to 134, row 0 from 134 to 160, row 1 from 160 to 186.
    const QRectF card(10, 100, 400, 34 + 2 * 26 + 8);
    // Each case is a document point and the expected target; in a Target the first member marks
    // the day zone and the second names a row, and {false, nullopt} means a new row.
    const struct
    {
        QPointF point;
        Target target;
    } cases[] = {
        {{20, 110}, {true, std::nullopt}},   // the day
        {{130, 134}, {true, std::nullopt}},  // the day zone's corner, both edges included
        {{130.5, 110}, {false, std::nullopt}}, // right of the day in the header band: a new row
        {{200, 134}, {false, 0}},            // exactly on the header's line right of the day
        {{20, 134.5}, {false, 0}},
        {{20, 159.9}, {false, 0}},
        {{20, 160}, {false, 1}},
        {{20, 186}, {false, std::nullopt}},  // below the last row
    };
    // The point is streamed after a failure so the broken case can be told apart.
    for (const auto &c : cases)
        EXPECT_EQ(ScheduleCardEditor::clickTarget(c.point, card, 2), c.target) << c.point.x() << "," << c.point.y();
    // With no rows, a point where row 0 would lie is a new row, because no row index may name a
    // missing row.
    EXPECT_EQ(ScheduleCardEditor::clickTarget({20, 140}, card, 0), (Target{false, std::nullopt}));
}

// The end of a row session: (original, row, prefill, default time, typed, key) → (schedule,
// added, chain).
TEST(ScheduleRulesTest, endOfSessionTable)
{
    // The original schedule every case edits; each case names which row its session had (or
    // nullopt for a new row).
    const QList<Row> two{row("09:00", "会議"), row("12:00", "昼食")};
    // The default time handed to the session for a new row that is typed without a time.
    const QString next = QStringLiteral("13:00");
    // A new row's prefill is the default time and a space, as prefillFor returns below.
    const QString newPrefill = QStringLiteral("13:00 ");
    const FieldMovement ret = FieldMovement::returnKey;
    const FieldMovement none = FieldMovement::none;
    // In each case, `added` says a row was appended, and `chain` says another new-row session
    // should open after this one.
    const struct
    {
        const char *name;
        std::optional<int> row;
        QString prefill;
        QString typed;
        FieldMovement movement;
        QList<Row> rows;
        bool added;
        bool chain;
    } cases[] = {
        {"clearing a row deletes it", 0, QStringLiteral("09:00 会議"), QString(), ret, {row("12:00", "昼食")}, false, false},
        {"spaces only delete too", 1, QStringLiteral("12:00 昼食"), QStringLiteral("  \t"), none, {row("09:00", "会議")},
         false, false},
        {"an untouched row stays", 0, QStringLiteral("09:00 会議"), QStringLiteral("09:00 会議"), ret, two, false, false},
        {"a row without a time keeps its own", 0, QStringLiteral("09:00 会議"), QStringLiteral("打ち合わせ"), ret,
         {row("09:00", "打ち合わせ"), row("12:00", "昼食")}, false, false},
        {"a row with only a time keeps an empty text", 0, QStringLiteral("09:00 会議"), QStringLiteral("10:00"), ret,
         {row("10:00", ""), row("12:00", "昼食")}, false, false},
        {"a new time sorts the row", 0, QStringLiteral("09:00 会議"), QStringLiteral("14:30 会議"), ret,
         {row("12:00", "昼食"), row("14:30", "会議")}, false, false},
        {"an untouched new row adds nothing", std::nullopt, newPrefill, newPrefill, ret, two, false, false},
        {"a blank new row adds nothing", std::nullopt, newPrefill, QStringLiteral(" "), ret, two, false, false},
        {"a new row without a time takes the default", std::nullopt, newPrefill, QStringLiteral("散歩"), ret,
         {row("09:00", "会議"), row("12:00", "昼食"), row("13:00", "散歩")}, true, true},
        {"a new row sorts in", std::nullopt, newPrefill, QStringLiteral("１０：１５ 電話"), ret,
         {row("09:00", "会議"), row("10:15", "電話"), row("12:00", "昼食")}, true, true},
        {"an added row chains only on Return", std::nullopt, newPrefill, QStringLiteral("13:00 散歩"), none,
         {row("09:00", "会議"), row("12:00", "昼食"), row("13:00", "散歩")}, true, false},
        {"a pasted line break becomes a space", std::nullopt, newPrefill, QStringLiteral("13:00 a\nb"), FieldMovement::tab,
         {row("09:00", "会議"), row("12:00", "昼食"), row("13:00", "a b")}, true, false},
    };
    // Each case runs outcome on a fresh copy of the two-row model, so one case's result never
    // feeds the next.
    for (const auto &c : cases) {
        const Outcome got = InlineScheduleRowEditSession::outcome(ScheduleModel{QStringLiteral("2025-03-01"), two}, c.row,
                                                                  c.prefill, next, c.typed, c.movement);
        EXPECT_EQ(got, (Outcome{ScheduleModel{QStringLiteral("2025-03-01"), c.rows}, c.added, c.chain})) << c.name;
    }
    // Equal times keep their order when sorted.
    const Outcome equal = InlineScheduleRowEditSession::outcome(
        ScheduleModel{QStringLiteral("2025-03-01"), {row("10:00", "a"), row("11:00", "b")}}, 1, QStringLiteral("11:00 b"),
        QStringLiteral("12:00"), QStringLiteral("10:00 b"), ret);
    EXPECT_EQ(equal.model.rows, (QList<Row>{row("10:00", "a"), row("10:00", "b")}));
}

// A row with text prefills as "time text", a row with an empty text gives the time alone with no
// trailing space, and a new row gives the default time and a space so typing starts right after
// it.
TEST(ScheduleRulesTest, prefillIsTimeAndTextOrTheTimeAloneOrTheDefaultAndASpace)
{
    const ScheduleModel model{QStringLiteral("2025-03-01"), {row("09:00", "会議"), row("10:00", "")}};
    EXPECT_EQ(InlineScheduleRowEditSession::prefillFor(model, 0, QStringLiteral("11:00")), QStringLiteral("09:00 会議"));
    EXPECT_EQ(InlineScheduleRowEditSession::prefillFor(model, 1, QStringLiteral("11:00")), QStringLiteral("10:00"));
    EXPECT_EQ(InlineScheduleRowEditSession::prefillFor(model, std::nullopt, QStringLiteral("11:00")),
              QStringLiteral("11:00 "));
}

TEST(ScheduleRulesTest, fieldFramesOfRowsAndWishTitles)
{
    // Expected frames here: x is 14 points in from the card's left (24), row 0 is 36 points below
    // its top (136), the width is the card's minus 28 and the height 22.
    const QRectF card(10, 100, 400, 120);
    EXPECT_EQ(InlineScheduleRowEditSession::fieldFrame(card, 0), QRectF(24, 136, 400 - 28, 22));
    // Each further row moves the frame down by 26, one row height: row 2 sits at 136 + 52.
    EXPECT_EQ(InlineScheduleRowEditSession::fieldFrame(card, 2), QRectF(24, 136 + 52, 400 - 28, 22));
    // 50 - 28 would give 22, yet 40 is expected, so the frame width has a floor of 40.
    EXPECT_EQ(InlineScheduleRowEditSession::fieldFrame(QRectF(0, 0, 50, 120), 0).width(), 40);
    const QRectF wish(10, 100, 400, 40);
    // The wish title frame starts 44 points in, past the star, leaves 14 on the right, and is
    // centred in the 40-point card: 100 + (40 - 22) / 2 = 109.
    EXPECT_EQ(InlineWishTitleEditSession::fieldFrame(wish), QRectF(54, 109, 400 - 44 - 14, 22));
    // 80 - 44 - 14 is 22, so the same 40-point floor holds for titles.
    EXPECT_EQ(InlineWishTitleEditSession::fieldFrame(QRectF(0, 0, 80, 40)).width(), 40);
}

TEST(WishRulesTest, theStarReachesFortyFourPointsIn)
{
    // The star zone runs from the card's left edge to 44 points in, both ends included: x 10 and
    // 54 hit, 55 misses.
    const QRectF card(10, 100, 400, 40);
    EXPECT_TRUE(WishCardEditor::isStarClick({10, 120}, card));
    EXPECT_TRUE(WishCardEditor::isStarClick({54, 120}, card));
    EXPECT_FALSE(WishCardEditor::isStarClick({55, 120}, card));
}

// In the editor ------------------------------------------------------------------------------

class ScheduleWishTest : public BlockEditFixture
{
protected:
    // Opens the note and waits for the window to be active, so the focus checks in the tests see
    // real focus; the helpers are fetched afresh on each call because a new open may replace the
    // editor.
    void openCards(const QString &content, bool journal = false)
    {
        openBlocks(content, journal);
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        view->setFocus();
        sessions = InlineSessions::of(*blocks);
        schedules = ScheduleCardEditor::of(*blocks);
        wishes = WishCardEditor::of(*blocks);
        actions = CardActions::of(*blocks);
        ASSERT_TRUE(sessions && schedules && wishes && actions);
    }

    // The n-th card in document order, taken from the view's current document, so it returns
    // rebuilt cards after a commit.
    BlockCardPtr card(int n = 0) const { return cardsOf(*view->document()).at(n); }
    const ScheduleModel &scheduleOf(const BlockCardPtr &c) const
    {
        // The card must be a schedule card, or this downcast is wrong.
        return static_cast<const ScheduleAttachment &>(*c).schedule();
    }
    QRectF rectOf(const BlockCardPtr &c) const
    {
        // Document coordinates of the card; the card must still be in the document, since the
        // position is dereferenced without a check.
        return TextHitTest::cardRect(*view->document(), *blocks->positionOfCard(c.get()));
    }
    QRectF viewRectOf(const BlockCardPtr &c) const
    {
        // Shifts document coordinates by the scroll offsets to get viewport coordinates, which
        // mouse events and field geometry use.
        return rectOf(c).translated(-view->horizontalScrollBar()->value(), -view->verticalScrollBar()->value());
    }
    // A real press on the card at `dx`, `dy` from its top-left, through the view.
    void clickCard(const BlockCardPtr &c, qreal dx, qreal dy)
    {
        // The click goes through the viewport, so it takes the same path as a user's press.
        const QRectF rect = viewRectOf(c);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPointF(rect.left() + dx, rect.top() + dy).toPoint());
    }
    std::unique_ptr<QMenu> menuAt(const BlockCardPtr &c)
    {
        const QRectF rect = viewRectOf(c);
        // The menu is taken over by a unique_ptr so it is deleted at the end of the test.
        return std::unique_ptr<QMenu>(view->contextMenuAt(rect.center().toPoint()));
    }
    QLineEdit *rowField() const
    {
        // Null whenever no row session is open, so tests can assert on it directly.
        return sessions->inlineScheduleRowEdit() ? sessions->inlineScheduleRowEdit()->field() : nullptr;
    }
    QLineEdit *titleField() const
    {
        // Null whenever no title session is open.
        return sessions->inlineWishTitleEdit() ? sessions->inlineWishTitleEdit()->field() : nullptr;
    }

    InlineSessions *sessions = nullptr;
    ScheduleCardEditor *schedules = nullptr;
    WishCardEditor *wishes = nullptr;
    CardActions *actions = nullptr;
};

// Schedule ------------------------------------------------------------------------------------

TEST_F(ScheduleWishTest, aRowFieldCoversItsRowWhileTheCardLeavesItOutAndEscapeChangesNothing)
{
    const QString note = scheduleNote({row("09:00", "会議"), row("12:00", "昼食")});
    openCards(note);
    const BlockCardPtr schedule = card();
    const auto &attachment = static_cast<const ScheduleAttachment &>(*schedule);
    const int steps = undoSteps();
    // 34 + 26 + 10 passes the header and row 0 and lands 10 points into row 1.
    clickCard(schedule, 200, 34 + 26 + 10); // row 1
    ASSERT_TRUE(rowField());
    EXPECT_EQ(sessions->inlineScheduleRowEdit()->row(), 1);
    // The field lies exactly on row 1's frame in view coordinates.
    EXPECT_EQ(rowField()->geometry(), InlineScheduleRowEditSession::fieldFrame(viewRectOf(schedule), 1).toRect());
    EXPECT_EQ(rowField()->text(), QStringLiteral("12:00 昼食"));
    // The whole prefill is selected, so typing replaces it.
    EXPECT_EQ(rowField()->selectedText(), QStringLiteral("12:00 昼食"));
    EXPECT_EQ(QApplication::focusWidget(), rowField());
    // The card leaves out the edited row so only the field shows it, and draws no extra row for an
    // existing one.
    EXPECT_EQ(attachment.hiddenRowWhileEditing(), 1);
    EXPECT_FALSE(attachment.showsExtraRowWhileEditing());

    // The insert replaces the selection; Escape must then throw this text away.
    rowField()->insert(QStringLiteral("08:00 朝"));
    // Escape ends the session without writing: the card object, the undo count and the markdown
    // stay, and focus returns to the view.
    QTest::keyClick(rowField(), Qt::Key_Escape);
    EXPECT_FALSE(sessions->hasOpenSession());
    EXPECT_EQ(attachment.hiddenRowWhileEditing(), std::nullopt);
    EXPECT_EQ(card(), schedule);
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(markdown(), note);
    EXPECT_EQ(QApplication::focusWidget(), view);
}

TEST_F(ScheduleWishTest, aNewRowMakesTheCardTallerAndAnEditedRowIsWrittenSortedAsOneNamedStep)
{
    const QString note = scheduleNote({row("09:00", "会議"), row("12:00", "昼食")});
    openCards(note);
    const BlockCardPtr schedule = card();
    const qreal height = rectOf(schedule).height();
    // 34 + 2 * 26 + 4 lands 4 points below the last row, which the rules map to a new row.
    clickCard(schedule, 200, 34 + 2 * 26 + 4); // below the rows: a new row
    ASSERT_TRUE(rowField());
    EXPECT_EQ(sessions->inlineScheduleRowEdit()->row(), std::nullopt);
    EXPECT_TRUE(static_cast<const ScheduleAttachment &>(*schedule).showsExtraRowWhileEditing());
    // The extra row while editing adds one 26-point row to the card.
    EXPECT_EQ(rectOf(schedule).height(), height + 26);
    // The new row's field sits at index 2, the row count, below the existing rows.
    EXPECT_EQ(rowField()->geometry(), InlineScheduleRowEditSession::fieldFrame(viewRectOf(schedule), 2).toRect());
    // The expected default is one hour after the last row (12:00); the caret sits after the space
    // at 6.
    EXPECT_EQ(rowField()->text(), QStringLiteral("13:00 "));
    EXPECT_EQ(rowField()->cursorPosition(), 6);
    QTest::keyClick(rowField(), Qt::Key_Escape);
    EXPECT_EQ(rectOf(card()).height(), height);

    // Row 0 gets a later time: the rows are written sorted, as one step with its name.
    schedules->handleScheduleClick(card(), rectOf(card()).topLeft() + QPointF(200, 40), rectOf(card()), QRect());
    ASSERT_TRUE(rowField());
    rowField()->setText(QStringLiteral("14:00 会議"));
    // Focus moving to the view by a mouse reason commits the open row.
    view->setFocus(Qt::MouseFocusReason); // a click elsewhere commits
    EXPECT_FALSE(sessions->hasOpenSession());
    // Row 0 moved to 14:00, so it is written after 12:00.
    EXPECT_EQ(markdown(), scheduleNote({row("12:00", "昼食"), row("14:00", "会議")}));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("スケジュール表を編集"));
    // One undo restores both the time and the old order, so the edit was a single step.
    coordinator->undo();
    EXPECT_EQ(markdown(), note);
}

TEST_F(ScheduleWishTest, clearingARowDeletesItAndAnUnchangedRowWritesNothing)
{
    const QString note = scheduleNote({row("09:00", "会議"), row("12:00", "")});
    openCards(note);
    const int steps = undoSteps();
    // Row 1 has an empty text, so its prefill is the time alone.
    sessions->beginInlineScheduleRowEdit(card(), 1);
    EXPECT_EQ(rowField()->text(), QStringLiteral("12:00")); // no trailing space
    // Return on an unchanged existing row closes the session, writes nothing and opens no next
    // row.
    QTest::keyClick(rowField(), Qt::Key_Return);
    EXPECT_FALSE(sessions->hasOpenSession()); // no chain from an existing row
    EXPECT_EQ(undoSteps(), steps);

    sessions->beginInlineScheduleRowEdit(card(), 0);
    // An empty field on Return deletes row 0 instead of writing an empty row.
    rowField()->clear();
    QTest::keyClick(rowField(), Qt::Key_Return);
    EXPECT_EQ(markdown(), scheduleNote({row("12:00", "")}));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("スケジュール表を編集"));
}

// Return after adding a row opens the next new row on the committed card; Return on an
// untouched new row ends the chain.
TEST_F(ScheduleWishTest, returnChainsNewRowsUntilAnUntouchedOne)
{
    openCards(scheduleNote({row("09:00", "会議")}));
    // A new row after 09:00 prefills "10:00 " with the caret at the end, so the insert follows the
    // time.
    sessions->beginInlineScheduleRowEdit(card(), std::nullopt);
    ASSERT_TRUE(rowField());
    rowField()->insert(QStringLiteral("資料"));
    QTest::keyClick(rowField(), Qt::Key_Return);
    ASSERT_TRUE(rowField());
    // The commit rebuilds the card, so the session must follow the new card object and not the one
    // it started on.
    const BlockCardPtr committed = card();
    EXPECT_EQ(sessions->inlineScheduleRowEdit()->card(), committed); // the new card
    EXPECT_EQ(scheduleOf(committed).rows, (QList<Row>{row("09:00", "会議"), row("10:00", "資料")}));
    EXPECT_EQ(sessions->inlineScheduleRowEdit()->row(), std::nullopt);
    // The next new row's default is one hour after the row just added.
    EXPECT_EQ(rowField()->text(), QStringLiteral("11:00 "));
    EXPECT_EQ(QApplication::focusWidget(), rowField());

    rowField()->insert(QStringLiteral("電話"));
    QTest::keyClick(rowField(), Qt::Key_Return);
    ASSERT_TRUE(rowField());
    // Return on the untouched prefill adds nothing and ends the chain.
    QTest::keyClick(rowField(), Qt::Key_Return); // untouched: the chain ends
    EXPECT_FALSE(sessions->hasOpenSession());
    EXPECT_EQ(QApplication::focusWidget(), view);
    EXPECT_EQ(markdown(), scheduleNote({row("09:00", "会議"), row("10:00", "資料"), row("11:00", "電話")}));
    // Each row was its own step.
    coordinator->undo();
    EXPECT_EQ(markdown(), scheduleNote({row("09:00", "会議"), row("10:00", "資料")}));
}

TEST_F(ScheduleWishTest, insertingAScheduleOpensANewRowOfTodayAndAWishItsTitle)
{
    // The day written depends on the fixture clock read in this time zone, so the zone is fixed
    // for the test.
    ScopedTimeZone tokyo("Asia/Tokyo");
    openCards(QStringLiteral("abc"));
    placeCaret(3);
    // Inserting a schedule opens a new-row session on the inserted card at once; with no rows the
    // default time is 09:00.
    blocks->insert(InsertBlock(InsertBlock::schedule));
    ASSERT_TRUE(rowField());
    EXPECT_EQ(scheduleOf(sessions->inlineScheduleRowEdit()->card()).day, QStringLiteral("2025-03-02"));
    EXPECT_EQ(rowField()->text(), QStringLiteral("09:00 "));
    rowField()->insert(QStringLiteral("朝会"));
    QTest::keyClick(rowField(), Qt::Key_Return);
    ASSERT_TRUE(rowField()); // the chain goes on
    // Escape on the chained empty row closes it without adding a row.
    QTest::keyClick(rowField(), Qt::Key_Escape);
    // The schedule is written between comment markers, one "time|text" line per row.
    EXPECT_EQ(markdown(), QStringLiteral("abc\n<!-- schedule:2025-03-02 -->\n09:00|朝会\n<!-- /schedule -->\n"));

    openCards(QStringLiteral("abc"));
    placeCaret(3);
    // Inserting a wish opens its title session, focused.
    blocks->insert(InsertBlock(InsertBlock::wish));
    ASSERT_TRUE(titleField());
    EXPECT_EQ(QApplication::focusWidget(), titleField());
    titleField()->insert(QStringLiteral("海を見る"));
    QTest::keyClick(titleField(), Qt::Key_Return);
    EXPECT_EQ(markdown(), QStringLiteral("abc\n") + wishLine(QStringLiteral("海を見る")) + u'\n');
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("したい・欲しいを編集"));
}

TEST_F(ScheduleWishTest, theDayPopoverKeepsTheRowsAsTheyAreAndItsPickIsOneNamedStep)
{
    // Rows out of order as stored: a new day does not sort them.
    const QList<Row> rows{row("12:00", "昼食"), row("09:00", "会議")};
    openCards(scheduleNote(rows));
    // 20, 15 from the card's corner is inside the day zone, so the click opens the date popover
    // instead of a row.
    clickCard(card(), 20, 15);
    CardDatePopup *popup = actions->cardDatePopover();
    ASSERT_TRUE(popup);
    // The calendar starts on the card's current day.
    EXPECT_EQ(popup->calendar()->selectedDate(), QDate(2025, 3, 1));
    // Emitting clicked stands in for a pick; the popover closes and the day is written.
    emit popup->calendar()->clicked(QDate(2025, 3, 5));
    EXPECT_FALSE(actions->cardDatePopover());
    // Only the day changes; the rows keep their stored, unsorted order.
    EXPECT_EQ(markdown(), scheduleNote(rows, QStringLiteral("2025-03-05")));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("スケジュール表の日付を変更"));

    // The same day again changes nothing.
    const int steps = undoSteps();
    schedules->presentScheduleDatePicker(card(), QRect(100, 100, 50, 20));
    // Picking the day the card already has makes no undo step.
    emit actions->cardDatePopover()->calendar()->clicked(QDate(2025, 3, 5));
    EXPECT_EQ(undoSteps(), steps);
    // Undo then reverts the earlier day change, the last step made.
    coordinator->undo();
    EXPECT_EQ(markdown(), scheduleNote(rows));
}

// The day picked after a remote change rebuilt the text lands on the rebuilt card.
TEST_F(ScheduleWishTest, aDayPickAfterARemoteChangeLandsOnTheRebuiltCard)
{
    const QString note = scheduleNote({row("09:00", "会議")});
    openCards(note);
    // The popover is opened first; the remote change then rebuilds the card under it.
    schedules->presentScheduleDatePicker(card(), QRect(100, 100, 50, 20));
    changeNoteFromOutside(QStringLiteral("remote\n") + note);
    // The pick applies to the rebuilt card below the new "remote" line, not to the card the
    // popover was opened on.
    emit actions->cardDatePopover()->calendar()->clicked(QDate(2025, 3, 9));
    EXPECT_EQ(markdown(), QStringLiteral("remote\n") + scheduleNote({row("09:00", "会議")}, QStringLiteral("2025-03-09")));
}

// The menu's sheet commits an open row first and shows it.
TEST_F(ScheduleWishTest, theMenuOpensTheSheetWithTheRowJustTyped)
{
    openCards(scheduleNote({row("09:00", "会議")}));
    const std::unique_ptr<QMenu> menu = menuAt(card());
    ASSERT_TRUE(menu);
    // A schedule card's menu has a single item, the sheet.
    EXPECT_EQ(menuTitles(*menu), QStringList{QStringLiteral("編集…（日付・予定）")});

    // The session is opened after the menu was built, so the menu item must still see and commit
    // it.
    sessions->beginInlineScheduleRowEdit(card(), 0);
    rowField()->setText(QStringLiteral("09:30 会議室A"));
    // The trigger commits the typed row first, so the sheet shows the row just typed.
    menuItem(*menu, QStringLiteral("編集…（日付・予定）"))->trigger();
    EXPECT_FALSE(sessions->hasOpenSession());
    auto *sheet = qobject_cast<ScheduleEditSheet *>(blocks->editorSheetWindow());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->rows(), (QList<Row>{row("09:30", "会議室A")}));
    // Ending the sheet keeps the committed row in the note.
    blocks->endEditorSheet();
    EXPECT_EQ(markdown(), scheduleNote({row("09:30", "会議室A")}));
}

// Wish ----------------------------------------------------------------------------------------

TEST_F(ScheduleWishTest, starClicksSwitchAchievedEachAsOneNamedStep)
{
    const QString note = QStringLiteral("intro\n") + wishLine(QStringLiteral("奈良に行く")) + QStringLiteral("\nend");
    openCards(note);
    // dx 20 lies within the 44-point star zone, so the click switches achieved.
    clickCard(card(), 20, 20);
    EXPECT_EQ(markdown(), QStringLiteral("intro\n") + wishLine(QStringLiteral("奈良に行く"), true) + QStringLiteral("\nend"));
    // Each direction has its own undo name, and each click is one step.
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("実現済にする"));
    clickCard(card(), 20, 20);
    EXPECT_EQ(markdown(), note);
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("未実現に戻す"));
    // Undo goes back one switch at a time, restoring the name of the step before.
    coordinator->undo();
    EXPECT_EQ(markdown(), QStringLiteral("intro\n") + wishLine(QStringLiteral("奈良に行く"), true) + QStringLiteral("\nend"));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("実現済にする"));
    coordinator->undo();
    EXPECT_EQ(markdown(), note);
}

TEST_F(ScheduleWishTest, aTitleClickRenamesKeepingAchievedAndAnUnchangedTitleMakesNoStep)
{
    openCards(QStringLiteral("intro\n") + wishLine(QStringLiteral("old"), true));
    const BlockCardPtr wish = card();
    const int steps = undoSteps();
    // dx 100 is past the star zone, so the click opens the title field.
    clickCard(wish, 100, 20);
    ASSERT_TRUE(titleField());
    EXPECT_EQ(titleField()->geometry(), InlineWishTitleEditSession::fieldFrame(viewRectOf(wish)).toRect());
    // The card hides its own title while the field is drawn over it.
    EXPECT_TRUE(static_cast<const WishAttachment &>(*wish).hidesTitleWhileEditing());
    EXPECT_EQ(titleField()->selectedText(), QStringLiteral("old"));
    // Return on an unchanged title makes no step and shows the title again.
    QTest::keyClick(titleField(), Qt::Key_Return);
    EXPECT_FALSE(static_cast<const WishAttachment &>(*wish).hidesTitleWhileEditing());
    EXPECT_EQ(undoSteps(), steps);

    sessions->beginInlineWishTitleEdit(card());
    // The pasted line break is written as a space, and Tab commits like Return.
    QApplication::clipboard()->setText(QStringLiteral("new\nname"));
    titleField()->paste();
    QTest::keyClick(titleField(), Qt::Key_Tab);
    EXPECT_FALSE(sessions->hasOpenSession());
    // The achieved state survives the rename; the note now ends with a line break after the card.
    EXPECT_EQ(markdown(), QStringLiteral("intro\n") + wishLine(QStringLiteral("new name"), true) + u'\n');
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("したい・欲しいを編集"));
}

TEST_F(ScheduleWishTest, theWishMenuFollowsTheStateAndItsItemsAct)
{
    openCards(QStringLiteral("intro\n") + wishLine(QStringLiteral("a")) + u'\n' + wishLine(QStringLiteral("b"), true));
    const QStringList open{QStringLiteral("その場で編集"), QStringLiteral("実現済にする"), QStringLiteral("-"),
                           QStringLiteral("削除")};
    const QStringList achieved{QStringLiteral("その場で編集"), QStringLiteral("未実現に戻す"), QStringLiteral("-"),
                               QStringLiteral("削除")};
    // The switch item's label follows the wish's achieved state.
    EXPECT_EQ(menuTitles(*menuAt(card(0))), open);
    EXPECT_EQ(menuTitles(*menuAt(card(1))), achieved);

    // One menu object serves both items below, so its actions must act on the current state.
    std::unique_ptr<QMenu> menu = menuAt(card(0));
    menuItem(*menu, QStringLiteral("その場で編集"))->trigger();
    ASSERT_TRUE(titleField());
    titleField()->setText(QStringLiteral("a2"));
    // A switch from the menu while the title is typed keeps the title.
    menuItem(*menu, QStringLiteral("実現済にする"))->trigger();
    EXPECT_FALSE(sessions->hasOpenSession());
    EXPECT_EQ(markdown(), QStringLiteral("intro\n") + wishLine(QStringLiteral("a2"), true) + u'\n' +
                              wishLine(QStringLiteral("b"), true) + u'\n');

    // A menu whose wish has gone does nothing.
    menu = menuAt(card(1));
    changeNoteFromOutside(QStringLiteral("intro\n"));
    // The item finds no wish, so the note stays as the remote change left it.
    menuItem(*menu, QStringLiteral("削除"))->trigger();
    EXPECT_EQ(markdown(), QStringLiteral("intro\n"));
}

TEST_F(ScheduleWishTest, deletingAMiddleWishRemovesItsLineAndUndoBringsItBack)
{
    const QString note = QStringLiteral("intro\n") + wishLine(QStringLiteral("奈良に行く")) + QStringLiteral("\nend");
    openCards(note);
    // The card's position before deletion, where the caret should then rest.
    const int start = *blocks->positionOfCard(card().get());
    menuItem(*menuAt(card()), QStringLiteral("削除"))->trigger();
    EXPECT_EQ(markdown(), QStringLiteral("intro\nend"));
    // The caret lands where the card was, now the start of "end".
    EXPECT_EQ(caret(), start);
    // The following line keeps its plain look and does not take the card's kind.
    EXPECT_EQ(kindAt(start), std::nullopt); // "end" keeps its own plain look
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("したい・欲しいを削除"));
    coordinator->undo();
    EXPECT_EQ(markdown(), note);
    // Undo brings back one card with its title, not just the markdown text.
    ASSERT_EQ(cardsOf(*view->document()).size(), 1);
    EXPECT_EQ(static_cast<const WishAttachment &>(*card()).wish().title, QStringLiteral("奈良に行く"));
}

TEST_F(ScheduleWishTest, deletingTheLastLineLeavesTheCaretAtTheEndAndTheFirstKeepsTheNextLinesLook)
{
    openCards(QStringLiteral("intro\n") + wishLine(QStringLiteral("x")));
    wishes->deleteWishCard(card());
    EXPECT_EQ(markdown(), QStringLiteral("intro\n"));
    // After deleting the last line the caret sits at the document's end.
    EXPECT_EQ(caret(), view->document()->characterCount() - 1);
    EXPECT_EQ(kindAt(caret()), std::nullopt);

    // The card on the very last line, without a line end of its own (the empty line the
    // editor keeps below a last card was taken away).
    openCards(QStringLiteral("intro\n") + wishLine(QStringLiteral("x")));
    // Removes the empty block below the card, so the card's line is the document's last.
    QTextCursor end(view->document());
    end.movePosition(QTextCursor::End);
    end.deletePreviousChar();
    // The last block now holds only the card character.
    ASSERT_EQ(view->document()->lastBlock().text(), QString(QChar(kCardCharacter)));
    wishes->deleteWishCard(card());
    EXPECT_TRUE(cardsOf(*view->document()).isEmpty());
    EXPECT_EQ(markdown(), QStringLiteral("intro\n"));
    EXPECT_EQ(caret(), view->document()->characterCount() - 1);
    EXPECT_EQ(kindAt(caret()), std::nullopt);
    coordinator->undo();
    EXPECT_EQ(markdown(), QStringLiteral("intro\n") + wishLine(QStringLiteral("x")));

    // The first line is the card and a heading follows.
    openCards(wishLine(QStringLiteral("x")) + QStringLiteral("\n# 見出し\nend"));
    wishes->deleteWishCard(card());
    EXPECT_EQ(markdown(), QStringLiteral("# 見出し\nend"));
    // After deletion the heading moves to the start and stays a level 1 heading.
    EXPECT_EQ(caret(), 0);
    EXPECT_EQ(headingAt(0), 1);

    // A note of one wish becomes empty after deletion.
    openCards(wishLine(QStringLiteral("only")));
    wishes->deleteWishCard(card());
    EXPECT_EQ(markdown(), QString());
}

TEST_F(ScheduleWishTest, deletingDuringATitleEditDropsTheTypedTitle)
{
    openCards(QStringLiteral("intro\n") + wishLine(QStringLiteral("a")) + u'\n' + wishLine(QStringLiteral("b")));
    // The title session is on the wish the menu will delete.
    sessions->beginInlineWishTitleEdit(card(0));
    titleField()->setText(QStringLiteral("typed"));
    const std::unique_ptr<QMenu> menu = menuAt(card(0));
    // Deleting the edited wish drops the typed text and closes the session.
    menuItem(*menu, QStringLiteral("削除"))->trigger();
    EXPECT_FALSE(sessions->hasOpenSession());
    EXPECT_EQ(markdown(), QStringLiteral("intro\n") + wishLine(QStringLiteral("b")) + u'\n');
    // Undo restores the wish with its old title, not the typed one.
    coordinator->undo();
    EXPECT_EQ(markdown(),
              QStringLiteral("intro\n") + wishLine(QStringLiteral("a")) + u'\n' + wishLine(QStringLiteral("b")) + u'\n');

    // Deleting another wish leaves the title being typed open, and it is written later.
    sessions->beginInlineWishTitleEdit(card(1));
    titleField()->setText(QStringLiteral("b2"));
    wishes->deleteWishCard(card(0));
    // The title session survives the other wish's deletion and commits later.
    ASSERT_TRUE(titleField());
    QTest::keyClick(titleField(), Qt::Key_Return);
    EXPECT_EQ(markdown(), QStringLiteral("intro\n") + wishLine(QStringLiteral("b2")) + u'\n');
}

// In a journal the deletion keeps the neighbours' dates and ids and stamps nothing.
TEST_F(ScheduleWishTest, deletingInAJournalKeepsTheOtherLinesDates)
{
    // A journal break marker with a fixed time and id.
    const QString marker = NoteBreak::marker(QDateTime::fromSecsSinceEpoch(1740816000, Qt::UTC), QStringLiteral("Ab3dE5gH"));
    const QString note = marker + QStringLiteral("\nintro\n") + wishLine(QStringLiteral("x")) + QStringLiteral("\nend");
    openCards(note, true);
    // Time moves on three days so a fresh stamp would differ from the marker.
    clock.advanceMs(3 * 86400000LL);
    // Deletion leaves the marker as it was: nothing is stamped with the new time.
    wishes->deleteWishCard(card());
    EXPECT_EQ(markdown(), marker + QStringLiteral("\nintro\nend"));
}

// A remote change while a row or a title is typed: the session is written first.
TEST_F(ScheduleWishTest, aRemoteChangeDuringARowOrTitleEditLosesNothing)
{
    const QString base = scheduleNote({row("09:00", "会議")}) + u'\n' + wishLine(QStringLiteral("w"));
    // The same check runs once for a row session and once for a title session.
    for (const bool schedule : {true, false}) {
        SCOPED_TRACE(schedule ? "schedule" : "wish");
        openCards(base);
        QLineEdit *field = nullptr;
        if (schedule) {
            // A new row after 09:00 prefills "10:00 ", so the typed "Q" gives the row 10:00 with
            // text Q.
            sessions->beginInlineScheduleRowEdit(card(0), std::nullopt);
            field = rowField();
        } else {
            sessions->beginInlineWishTitleEdit(card(1));
            field = titleField();
            // Moves the caret to the end without selection, so "Q" is appended to "w" rather than
            // replacing it.
            field->end(false);
        }
        ASSERT_TRUE(field);
        QTest::keyClicks(field, QStringLiteral("Q"));
        // Before a remote change is applied, the open session must be written and closed.
        coordinator->cloudSyncWillApplyRemote();
        EXPECT_FALSE(sessions->hasOpenSession());
        changeNoteFromOutside(QStringLiteral("remote\n") + note);
        const QString after = markdown();
        EXPECT_TRUE(after.startsWith(QStringLiteral("remote\n")));
        // The typed text survives the remote change.
        EXPECT_TRUE(after.contains(schedule ? QStringLiteral("10:00|Q") : QStringLiteral("wQ"))) << qPrintable(after);
        // The window is torn down so the next pass opens a fresh editor.
        host.reset();
    }
}

// Only one session at a time, across every kind: a row opens after the title is written.
TEST_F(ScheduleWishTest, startingARowCommitsAnOpenTitle)
{
    // An empty schedule card and a wish card.
    openCards(scheduleNote({}) + u'\n' + wishLine(QStringLiteral("w")));
    sessions->beginInlineWishTitleEdit(card(1));
    titleField()->setText(QStringLiteral("w2"));
    // Opening a row session commits and closes the open title session first.
    sessions->beginInlineScheduleRowEdit(card(0), std::nullopt);
    EXPECT_FALSE(sessions->inlineWishTitleEdit());
    ASSERT_TRUE(rowField());
    EXPECT_EQ(static_cast<const WishAttachment &>(*card(1)).wish().title, QStringLiteral("w2"));
    // The reverse also holds: opening a title closes the row session.
    sessions->beginInlineWishTitleEdit(card(1));
    EXPECT_FALSE(sessions->inlineScheduleRowEdit());
    EXPECT_TRUE(titleField());
}
