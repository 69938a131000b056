/*
 * Tests card interaction in two parts: first the pure rules for click zones, size marks, date
 * bounds and popup placement, then the same behaviour driven through a live editor view. The
 * fixture opens a note and fetches the CardActions, CardMenus and InlineSessions attached to its
 * blocks. It replaces the open, reveal and image-pick services with recorders. Clicks are real
 * mouse presses at card-relative offsets, converted to viewport coordinates, and menus are built
 * as the view would build them for a right-click. Each test then checks the resulting markdown,
 * the undo step's name, or which popover, inline session or sheet is open.
 */
#include "BlockEditFixture.h"

#include "blocks/CardActions.h"
#include "blocks/CardClickZones.h"
#include "blocks/CardMenus.h"
#include "blocks/CardDatePopup.h"
#include "blocks/InlineSessions.h"
#include "cards/MediaCards.h"
#include "editor/TextHitTest.h"
#include "foundation/AppPaths.h"
#include "model/NoteBreak.h"
#include "model/TearLine.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QContextMenuEvent>
#include <QPlainTextEdit>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimeZone>

using namespace EditorTestSupport;
using CardClickZones::TaskZone;
using CardClickZones::ToggleZone;

// Pure rules -------------------------------------------------------------------------------

TEST(CardClickZonesTest, taskZonesWithTheCircleWinningOnANarrowCard)
{
    // Zones run left to right across the card. The cases expect the done circle to cover x up to
    // left + 44 (54 here) and the due zone to start 96 before the right edge (314 on the wide
    // card), with the title zone between them.
    const QRectF wide(10, 100, 400, 40);
    const QRectF narrow(10, 100, 120, 40); // the due zone starts at 34, inside the circle's 54
    const struct
    {
        QRectF card;
        qreal x;
        TaskZone zone;
    } cases[] = {
        {wide, 10, TaskZone::done},   {wide, 54, TaskZone::done},   {wide, 55, TaskZone::title},
        {wide, 313, TaskZone::title}, {wide, 314, TaskZone::due},   {wide, 410, TaskZone::due},
        {narrow, 40, TaskZone::done}, {narrow, 54, TaskZone::done}, {narrow, 60, TaskZone::due},
    };
    // Where two zones overlap, as on the narrow card (right edge 130, due zone from 34), x = 40
    // and x = 54 still give done, so the circle is checked first. x = 60 lies past the circle and
    // falls to due, so this card has no title zone at all.
    for (const auto &c : cases)
        EXPECT_EQ(CardClickZones::taskZone({c.x, 120}, c.card), c.zone) << c.card.width() << " x=" << c.x;
}

TEST(CardClickZonesTest, toggleFlipsWhenClosedOrOnTheHeaderAndEditsTheOpenBody)
{
    // The header band ends 34 below the card's top: y = 134 still flips an open toggle, while y =
    // 134.5 goes to the body.
    const QRectF card(0, 100, 300, 120);
    // A closed toggle flips wherever it is hit, even 100 below its top.
    EXPECT_EQ(CardClickZones::toggleZone(false, {50, 200}, card), ToggleZone::flip);
    EXPECT_EQ(CardClickZones::toggleZone(true, {50, 134}, card), ToggleZone::flip);
    EXPECT_EQ(CardClickZones::toggleZone(true, {50, 134.5}, card), ToggleZone::body);
}

TEST(CardClickZonesTest, sizeCheckMarkWithinThreeHundredths)
{
    // 0.57 differs from 0.55 by 0.02, which is inside the tolerance. 0.6 is 0.05 from its nearest
    // choice, 0.55, so no size is marked.
    EXPECT_TRUE(CardClickZones::sizeMatches(0.57, 0.55));
    for (double choice : {0.35, 0.55, 0.75, 1.0})
        EXPECT_FALSE(CardClickZones::sizeMatches(0.6, choice)) << choice;
    // Equal values also match, so the full-width choice is checked at exactly 1.0.
    EXPECT_TRUE(CardClickZones::sizeMatches(1.0, 1.0));
}

TEST(CardClickZonesTest, tearLineBoundsBetweenNeighboursAndNeverAfterToday)
{
    // Days are listed newest first. The neighbour at index - 1 gives the upper bound, and the
    // neighbour at index + 1 gives the lower bound.
    const QDate today(2025, 3, 10);
    const QDate d1(2025, 3, 8), d2(2025, 3, 5), d3(2025, 3, 1), future(2025, 4, 1);
    using Bounds = BlockFormats::DayBounds;
    const struct
    {
        const char *name;
        QList<QDate> days;
        qsizetype index;
        // A nullopt here means the index is not a position in the list. A nullopt inside DayBounds
        // means that side of the range is open.
        std::optional<Bounds> bounds;
    } cases[] = {
        {"between neighbours", {d1, d2, d3}, 1, Bounds{d3, d1}},
        {"topmost is bounded by today", {d1, d2, d3}, 0, Bounds{d2, today}},
        {"oldest has no lower bound", {d1, d2, d3}, 2, Bounds{std::nullopt, d2}},
        {"future newer neighbour is held to today", {future, d2}, 1, Bounds{std::nullopt, today}},
        {"older neighbour after the upper bound drops it", {d1, future}, 0, Bounds{std::nullopt, today}},
        {"out of order below", {d3, d1, d2}, 1, Bounds{std::nullopt, d3}},
        {"not in the list", {d1, d2}, -1, std::nullopt},
    };
    // Traced case: in {d3, d1, d2} at index 1, the upper bound is d3 (1 March). The older
    // neighbour d2 (5 March) lies after it, so the lower bound is dropped rather than forming an
    // empty range. A future newer neighbour is likewise replaced by today.
    for (const auto &c : cases)
        EXPECT_EQ(CardClickZones::tearLineDateBounds(c.days, c.index, today), c.bounds) << c.name;
}

TEST(CardPopupTest, placementCentresUnderTheAnchorFlipsAboveAndStaysOnScreen)
{
    // Worked numbers for a 200 by 300 popup: an anchor spanning x 400 to 500 centres the popup at
    // 450 - 100 = 350. Below the anchor it sits at 100 + 20 + 4 = 124, leaving a 4 pixel gap.
    const QRect screen(0, 0, 1000, 800);
    const QSize size(200, 300);
    EXPECT_EQ(CardPopup::placement(size, QRect(400, 100, 100, 20), screen), QPoint(350, 124));
    // Near the bottom, 624 + 300 would pass the 800 screen edge, so the popup goes above the
    // anchor at 600 - 300 - 4 = 296.
    EXPECT_EQ(CardPopup::placement(size, QRect(400, 600, 100, 20), screen), QPoint(350, 296)); // above
    // Horizontal overflow is clamped: an anchor centred at -30 pins the popup at 0, and one
    // centred at 1000 pins it at 1000 - 200 = 800.
    EXPECT_EQ(CardPopup::placement(size, QRect(-50, 100, 40, 20), screen), QPoint(0, 124));
    EXPECT_EQ(CardPopup::placement(size, QRect(980, 100, 40, 20), screen), QPoint(800, 124));
}

// In the editor ------------------------------------------------------------------------------

namespace {

// Builds a note with one toggle card between two plain lines, so tests can compare the whole
// markdown for the open and closed states.
QString toggleNote(bool open)
{
    return QStringLiteral("intro\n") + ToggleModel{QStringLiteral("T"), QStringLiteral("body"), open}.markdown() +
           QStringLiteral("\nend");
}

// Builds the same kind of note around a task card. The optional due string is passed to TaskModel,
// and nullopt gives a task without a due day.
QString taskNote(const std::optional<QString> &due, bool done = false)
{
    return QStringLiteral("intro\n") + TaskModel{QStringLiteral("買い物"), done, due}.markdown() + QStringLiteral("\nend");
}

} // namespace

// Fixture for tests that drive cards through the live view. The pointer members are set by
// openCards and replaced whenever it is called again.
class CardActionsTest : public BlockEditFixture
{
protected:
    // May be called more than once in a test to load another note. Each call reopens the blocks,
    // fetches the per-blocks controllers again and reinstalls the service hooks on the new
    // actions.
    void openCards(const QString &content, bool journal = false)
    {
        openBlocks(content, journal);
        // The window is activated and the view focused before any click, so that synthetic presses
        // and focus changes reach an active window. The ASSERT stops the test if activation never
        // happens.
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        view->setFocus();
        actions = CardActions::of(*blocks);
        menus = CardMenus::of(*blocks);
        sessions = InlineSessions::of(*blocks);
        ASSERT_TRUE(actions && menus && sessions);
        // The file and image services are replaced by recorders. Opening and revealing only append
        // the path, and picking an image keeps the callback so a test can answer the pick later,
        // or too late.
        actions->services.openFile = [this](const QString &path) { opened.append(path); };
        actions->services.revealFile = [this](const QString &path) { revealed.append(path); };
        actions->services.pickImage = [this](QWidget *, std::function<void(const QString &)> chosen) {
            pickedCallback = std::move(chosen);
        };
    }

    // Returns cards in document order. The default index 0 is the only card in most notes here.
    BlockCardPtr card(int n = 0) const { return cardsOf(*view->document()).at(n); }
    QRectF rectOf(const BlockCardPtr &c) const
    {
        // The rect is in document coordinates, so callers subtract the scroll bar values before
        // using it in the viewport.
        return TextHitTest::cardRect(*view->document(), *blocks->positionOfCard(c.get()));
    }
    // A real press on the card at `dx`, `dy` from its top-left, through the view.
    void clickCard(const BlockCardPtr &c, qreal dx, qreal dy)
    {
        const QRectF rect = rectOf(c);
        // Document coordinates minus the scroll offsets give viewport coordinates. For example,
        // with the view scrolled 30 down, a card whose top is at 200 is pressed at 170 + dy.
        const QPoint point = QPointF(rect.left() + dx - view->horizontalScrollBar()->value(),
                                     rect.top() + dy - view->verticalScrollBar()->value())
                                 .toPoint();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    }
    // Builds the context menu the view would show for a right-click at the card's centre and hands
    // ownership to the caller. The menu is freed when the returned pointer is replaced or goes out
    // of scope.
    std::unique_ptr<QMenu> menuAt(const BlockCardPtr &c)
    {
        const QRectF rect = rectOf(c);
        return std::unique_ptr<QMenu>(view->contextMenuAt(
            QPointF(rect.center().x() - view->horizontalScrollBar()->value(),
                    rect.center().y() - view->verticalScrollBar()->value())
                .toPoint()));
    }

    // Non-owning pointers to the controllers that openCards found for the current blocks.
    CardActions *actions = nullptr;
    CardMenus *menus = nullptr;
    InlineSessions *sessions = nullptr;
    // Paths recorded by the open and reveal hooks. Tests that check them per case clear them
    // first.
    QStringList opened;
    QStringList revealed;
    // Holds the latest image-pick callback. Calling it stands in for the user choosing a file.
    std::function<void(const QString &)> pickedCallback;
};

TEST_F(CardActionsTest, toggleClickOpensAnywhereClosesOnTheHeaderAndEditsTheBody)
{
    openCards(toggleNote(false));
    // A closed toggle opens from a click anywhere on it, here 20 below its top.
    clickCard(card(), 100, 20);
    EXPECT_EQ(markdown(), toggleNote(true));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("トグルを開く"));

    clickCard(card(), 100, 40 + 20); // the body of the now open toggle
    EXPECT_TRUE(sessions->inlineToggleEdit());
    // Giving the view focus back ends the inline edit, so the next click starts with no session
    // open.
    view->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(sessions->hasOpenSession());

    // A click 10 below the top falls inside the header band, so the open toggle closes.
    clickCard(card(), 100, 10);
    EXPECT_EQ(markdown(), toggleNote(false));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("トグルを閉じる"));
}

TEST_F(CardActionsTest, taskZonesFlipDoneEditTheTitleAndPickTheDueDay)
{
    openCards(taskNote(QStringLiteral("2025-03-20")));
    // x = 20 is inside the done circle, so each click flips the done flag and records its own undo
    // step.
    clickCard(card(), 20, 20);
    EXPECT_EQ(markdown(), taskNote(QStringLiteral("2025-03-20"), true));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("タスクを完了"));
    clickCard(card(), 20, 20);
    EXPECT_EQ(markdown(), taskNote(QStringLiteral("2025-03-20")));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("タスクを未完了に戻す"));

    // x = 100 lands in the title zone and starts an inline title edit.
    clickCard(card(), 100, 20);
    EXPECT_TRUE(sessions->inlineTaskTitleEdit());
    view->setFocus(Qt::MouseFocusReason);

    // 20 in from the right edge is in the due zone, which opens the date popover preset to the
    // task's due day.
    clickCard(card(), rectOf(card()).width() - 20, 20);
    CardDatePopup *popup = actions->cardDatePopover();
    ASSERT_TRUE(popup);
    EXPECT_EQ(QApplication::activePopupWidget(), popup);
    EXPECT_EQ(popup->calendar()->selectedDate(), QDate(2025, 3, 20));
    // Emitting clicked stands in for a pick: the popover closes and is cleared, and the new day is
    // written as one undo step.
    emit popup->calendar()->clicked(QDate(2025, 3, 22));
    EXPECT_FALSE(actions->cardDatePopover());
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(markdown(), taskNote(QStringLiteral("2025-03-22")));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("タスクの期限を変更"));
}

TEST_F(CardActionsTest, pickingTheTasksOwnDayAddsNoUndoStepAndATaskWithoutDueOpensAtToday)
{
    // The time zone is fixed so that today, taken from the fixture clock, maps to a known calendar
    // day.
    ScopedTimeZone tokyo("Asia/Tokyo");
    openCards(taskNote(QStringLiteral("2025-03-20")));
    const int steps = undoSteps();
    // Picking the day the task already has leaves both the text and the undo stack unchanged.
    actions->presentTaskDuePicker(card(), QRect(100, 100, 50, 20));
    emit actions->cardDatePopover()->calendar()->clicked(QDate(2025, 3, 20));
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(markdown(), taskNote(QStringLiteral("2025-03-20")));

    // openCards reloads with a new note, so card() and the popover below refer to the new task.
    openCards(taskNote(std::nullopt));
    actions->presentTaskDuePicker(card(), QRect(100, 100, 50, 20));
    EXPECT_EQ(actions->cardDatePopover()->calendar()->selectedDate(), QDate(2025, 3, 2)); // the fixture clock
}

TEST_F(CardActionsTest, oneDatePopoverAtATimeWithItsBounds)
{
    openCards(taskNote(std::nullopt));
    QDate picked;
    // The callback only records the day, so the test sees what a pick would commit.
    actions->presentCardDatePicker(QDate(2025, 3, 5), QRect(100, 100, 50, 20), QDate(2025, 3, 1), QDate(2025, 3, 9),
                                   [&](QDate day) { picked = day; });
    QPointer<CardDatePopup> first = actions->cardDatePopover();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->calendar()->minimumDate(), QDate(2025, 3, 1));
    EXPECT_EQ(first->calendar()->maximumDate(), QDate(2025, 3, 9));
    EXPECT_EQ(first->calendar()->selectedDate(), QDate(2025, 3, 5));

    // Presenting a second picker replaces the first: the first is hidden or deleted, and only the
    // new one is the active popup.
    actions->presentCardDatePicker(QDate(2025, 3, 6), QRect(100, 100, 50, 20), std::nullopt, std::nullopt,
                                   [&](QDate day) { picked = day; });
    // The QPointer becomes null if the first popover was deleted, so either outcome passes.
    EXPECT_TRUE(!first || !first->isVisible());
    ASSERT_TRUE(actions->cardDatePopover());
    EXPECT_NE(actions->cardDatePopover(), first.data());
    EXPECT_EQ(QApplication::activePopupWidget(), actions->cardDatePopover());

    // Arrow keys move through the days; Return picks.
    QCalendarWidget *calendar = actions->cardDatePopover()->calendar();
    // Right only moves the selection, from 6 to 7 March. The popover stays open and nothing is
    // picked yet.
    QTest::keyClick(calendar->focusWidget() ? calendar->focusWidget() : calendar, Qt::Key_Right);
    EXPECT_TRUE(actions->cardDatePopover());
    EXPECT_FALSE(picked.isValid());
    // Return picks the selected day, calls back with 7 March and closes the popover.
    QTest::keyClick(calendar->focusWidget() ? calendar->focusWidget() : calendar, Qt::Key_Return);
    EXPECT_EQ(picked, QDate(2025, 3, 7));
    EXPECT_FALSE(actions->cardDatePopover());
}

TEST_F(CardActionsTest, tearLinePopoverIsBoundedByItsNeighboursAndCommitsThePickedDay)
{
    ScopedTimeZone tokyo("Asia/Tokyo");
    // Each marker is made at 09:00 Tokyo time, so its calendar day is the given day of February.
    const auto at = [](int day) { return QDateTime(QDate(2025, 2, day), QTime(9, 0), QTimeZone("Asia/Tokyo")); };
    const auto line = [&](int day, const char *id) {
        return TearLine::marker(at(day), QString::fromLatin1(id), {}) + QStringLiteral("\n本文\n");
    };
    // Three tear lines, newest first, each with its own id and one body line.
    openCards(line(20, "Aa000001") + line(10, "Aa000002") + line(5, "Aa000003"));
    const QList<BlockCardPtr> cards = cardsOf(*view->document());
    ASSERT_EQ(cards.size(), 3);
    const auto &middle = static_cast<const TearLineAttachment &>(*cards[1]);
    // The middle line is bounded by its neighbours, 5 and 20 February. The topmost line has 10
    // February below it and today above it, which is 2 March from the fixture clock.
    EXPECT_EQ(actions->tearLineDateBounds(middle), (BlockFormats::DayBounds{QDate(2025, 2, 5), QDate(2025, 2, 20)}));
    EXPECT_EQ(actions->tearLineDateBounds(static_cast<const TearLineAttachment &>(*cards[0])),
              (BlockFormats::DayBounds{QDate(2025, 2, 10), QDate(2025, 3, 2)}));

    actions->presentTearLineDatePicker(cards[1], QRect(100, 100, 50, 20));
    QCalendarWidget *calendar = actions->cardDatePopover()->calendar();
    EXPECT_EQ(calendar->minimumDate(), QDate(2025, 2, 5));
    EXPECT_EQ(calendar->maximumDate(), QDate(2025, 2, 20));
    // The picker opens on the line's own day, 10 February.
    EXPECT_EQ(calendar->selectedDate(), QDate(2025, 2, 10));
    emit calendar->clicked(QDate(2025, 2, 12));
    // Only the middle marker is rewritten, and it keeps its id. The picked day replaces its date
    // in place, and the neighbours' text is untouched.
    EXPECT_EQ(markdown(), line(20, "Aa000001") + TearLine::marker(at(12), QStringLiteral("Aa000002"), {}) +
                              QStringLiteral("\n本文\n") + line(5, "Aa000003"));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("切り取り線の日付を変更"));
}

TEST_F(CardActionsTest, eachCardMenuHasItsItemsInOrder)
{
    // One note holding six cards: a code block, a closed toggle, a task without a due day, a task
    // with one, a table, and an image at 57% width aligned centre.
    const QString note = QStringLiteral("intro\n") + CodeModel{QStringLiteral("x"), QString()}.markdown() + u'\n' +
                         ToggleModel{QStringLiteral("T"), QStringLiteral("b"), false}.markdown() + u'\n' +
                         TaskModel{QStringLiteral("a"), false, std::nullopt}.markdown() + u'\n' +
                         TaskModel{QStringLiteral("b"), false, QStringLiteral("2025-03-20")}.markdown() + u'\n' +
                         TableModel{{{QStringLiteral("A")}, {QStringLiteral("1")}}}.markdown() +
                         QStringLiteral("\n![写真](file:///nowhere/a.png){width=57%}{align=center}\nend");
    openCards(note);
    const QList<BlockCardPtr> cards = cardsOf(*view->document());
    ASSERT_EQ(cards.size(), 6);
    const struct
    {
        int card;
        QStringList titles;
    } cases[] = {
        {0, {QStringLiteral("その場で編集"), QStringLiteral("モーダルで編集…（言語の変更）")}},
        {1, {QStringLiteral("その場で編集"), QStringLiteral("モーダルで編集…")}},
        {2, {QStringLiteral("編集…（タイトル・完了・期限）")}},
        {3, {QStringLiteral("編集…（タイトル・完了・期限）"), QStringLiteral("期限をクリア")}},
        {4, {QStringLiteral("レイアウトを編集…（行・列の追加/削除）")}},
        {5,
         {QStringLiteral("プレビュー"), QStringLiteral("ファイルマネージャで表示"), QStringLiteral("画像を置き換え…"),
          QStringLiteral("-"), QStringLiteral("サイズ"), QStringLiteral("小"), QStringLiteral("中"), QStringLiteral("大"),
          QStringLiteral("フル幅"), QStringLiteral("-"), QStringLiteral("配置"), QStringLiteral("左寄せ"),
          QStringLiteral("中央"), QStringLiteral("右寄せ")}},
    };
    // Each card's menu is built at its centre. Only the task with a due day offers the clear-due
    // item.
    for (const auto &c : cases) {
        const std::unique_ptr<QMenu> menu = menuAt(cards[c.card]);
        ASSERT_TRUE(menu) << c.card;
        EXPECT_EQ(menuTitles(*menu), c.titles) << c.card;
    }
    // 57% is within 0.03 of the medium choice at 55%, so medium and centre alignment are the only
    // checked items.
    const std::unique_ptr<QMenu> image = menuAt(cards[5]);
    QStringList checked;
    for (QAction *action : image->actions())
        if (action->isChecked())
            checked.append(action->text());
    EXPECT_EQ(checked, (QStringList{QStringLiteral("中"), QStringLiteral("中央")}));
    // The size and alignment headings are present but disabled, serving as labels for the items
    // below them.
    EXPECT_FALSE(menuItem(*image, QStringLiteral("サイズ"))->isEnabled());
    EXPECT_FALSE(menuItem(*image, QStringLiteral("配置"))->isEnabled());
    // Each size item carries its width percentage as data; the large item holds 75.
    EXPECT_EQ(menuItem(*image, QStringLiteral("大"))->data().toInt(), 75);
    EXPECT_TRUE(menuItem(*image, QStringLiteral("ファイルマネージャで表示"))->isEnabled()); // a file URL resolves
    EXPECT_TRUE(menuItem(*image, QStringLiteral("画像を置き換え…"))->isEnabled());       // the import takes the pick
}

TEST_F(CardActionsTest, menuItemsEditTheirCardWithTheirUndoNames)
{
    openCards(taskNote(QStringLiteral("2025-03-20")));
    std::unique_ptr<QMenu> menu = menuAt(card());
    // Menu items act directly on the card they were built for and name the undo step after the
    // action.
    menuItem(*menu, QStringLiteral("期限をクリア"))->trigger();
    EXPECT_EQ(markdown(), taskNote(std::nullopt));
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("タスクの期限をクリア"));

    const QString code = QStringLiteral("intro\n") + CodeModel{QStringLiteral("x"), QString()}.markdown() +
                         QStringLiteral("\nend");
    openCards(code);
    menu = menuAt(card());
    // The in-place item starts the inline code session rather than opening a sheet.
    menuItem(*menu, QStringLiteral("その場で編集"))->trigger();
    ASSERT_TRUE(sessions->inlineCodeEdit());
}

TEST_F(CardActionsTest, imageSizeAndAlignmentReplaceTheCardAndFullWidthKeepsTheEntryDate)
{
    // A journal note opens with a NoteBreak marker. The full-width change must leave that marker,
    // and with it the entry's date, exactly as it was.
    const QString marker = NoteBreak::marker(QDateTime::fromSecsSinceEpoch(1740000000, Qt::UTC), QStringLiteral("Ab3dE5gH"));
    const QString note = marker + QStringLiteral("\n![a](file:///nowhere/a.png){width=35%}\nend");
    openCards(note, true);
    std::unique_ptr<QMenu> menu = menuAt(card());
    // Full width drops the width attribute entirely. The pending image edit, held since the menu
    // was built, is cleared once the item runs.
    menuItem(*menu, QStringLiteral("フル幅"))->trigger();
    EXPECT_EQ(markdown(), marker + QStringLiteral("\n![a](file:///nowhere/a.png)\nend"));
    EXPECT_FALSE(menus->pendingImageEdit());

    menu = menuAt(card());
    // Alignment is written as its own attribute, and undo takes back only that step, leaving the
    // full-width state.
    menuItem(*menu, QStringLiteral("右寄せ"))->trigger();
    EXPECT_EQ(markdown(), marker + QStringLiteral("\n![a](file:///nowhere/a.png){align=right}\nend"));
    coordinator->undo();
    EXPECT_EQ(markdown(), marker + QStringLiteral("\n![a](file:///nowhere/a.png)\nend"));
}

// A menu stays open while the note may reload (a remote change): its items then find their
// card gone and leave the new text alone.
TEST_F(CardActionsTest, aReloadBetweenOpeningAMenuAndChoosingChangesNothing)
{
    const QString image = QStringLiteral("intro\n![a](file:///nowhere/a.png){width=35%}\nend");
    openCards(image);
    // The menu is built before the note changes underneath it.
    std::unique_ptr<QMenu> menu = menuAt(card());
    const QString remote = QStringLiteral("remote\n") + image;
    // The outside change adds a first line, so the card the menu was built for is no longer the
    // one in the document.
    changeNoteFromOutside(remote);
    // The item finds its card gone and does nothing, so the text stays exactly as the outside
    // change left it.
    menuItem(*menu, QStringLiteral("大"))->trigger();
    EXPECT_EQ(markdown(), remote);

    openCards(taskNote(QStringLiteral("2025-03-20")));
    menu = menuAt(card());
    // The same holds for a task: clearing the due day after the reload leaves the due day in
    // place.
    changeNoteFromOutside(QStringLiteral("x\n") + taskNote(QStringLiteral("2025-03-20")));
    menuItem(*menu, QStringLiteral("期限をクリア"))->trigger();
    EXPECT_EQ(markdown(), QStringLiteral("x\n") + taskNote(QStringLiteral("2025-03-20")));
}

// The sheet chosen from a menu while the card's inline editor is open shows what was typed.
TEST_F(CardActionsTest, aSheetAfterAnInlineCommitOpensOnTheReplacementCard)
{
    openCards(toggleNote(true));
    BlockCardPtr shown;
    // The toggle editor hook is replaced to capture which card the sheet would open on.
    blocks->presentToggleEditor = [&](const BlockCardPtr &toggle) { shown = toggle; };
    sessions->beginInlineToggleEdit(card());
    // Typing into the inline overlay changes only the session's text until the session is
    // committed.
    QTest::keyClicks(sessions->inlineToggleEdit()->overlay(), QStringLiteral("!"));
    const std::unique_ptr<QMenu> menu(menus->toggleContextMenu(card()));
    // Choosing the sheet commits the inline edit first. The card handed to the sheet is therefore
    // the replacement card with title T!, which the document also holds.
    menuItem(*menu, QStringLiteral("モーダルで編集…"))->trigger();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown, card());
    EXPECT_EQ(std::get<ToggleModel>(shown->model()).title, QStringLiteral("T!"));
    EXPECT_EQ(markdown(), toggleNote(true).replace(QStringLiteral("<summary>T</summary>"), QStringLiteral("<summary>T!</summary>")));
}

TEST_F(CardActionsTest, fileCardsOpenOnlyTheAppsOwnHarmlessFilesAndRevealTheRest)
{
    // Files under the application support Uploads folder count as the app's own. The temporary
    // directory provides a file outside it.
    const QString uploads = AppPaths::applicationSupport() + QStringLiteral("/Uploads/Files");
    ASSERT_TRUE(QDir().mkpath(uploads));
    QTemporaryDir outside;
    // Writes the bytes and, when asked, adds the owner execute bit. It returns the path, so each
    // case row can be built in place.
    const auto write = [](const QString &path, const QByteArray &bytes, bool executable = false) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        if (executable)
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        return path;
    };
    const struct
    {
        const char *name;
        QString path;
        bool opens;
    } cases[] = {
        {"own text", write(uploads + QStringLiteral("/memo.txt"), "hello"), true},
        {"own launcher", write(uploads + QStringLiteral("/x.desktop"), "[Desktop Entry]\nExec=true\n"), false},
        {"own script without a name", write(uploads + QStringLiteral("/blob"), "#!/bin/sh\necho\n"), false},
        {"own file with an execute bit", write(uploads + QStringLiteral("/data.txt"), "hi", true), false},
        {"file elsewhere", write(outside.filePath(QStringLiteral("a.txt")), "hi"), false},
    };
    // Each case loads a note with a single file-link card and clicks it. Only the plain own text
    // file is expected to reach openFile. A launcher, a script without an extension, a file with
    // an execute bit and a file outside the folder are each revealed instead.
    for (const auto &c : cases) {
        const QString note = QStringLiteral("intro\n[ファイル](") + QUrl::fromLocalFile(c.path).toString() +
                             QStringLiteral(")\nend");
        openCards(note);
        // The recorders are cleared per case because openCards keeps the same lists.
        opened.clear();
        revealed.clear();
        ASSERT_EQ(cardsOf(*view->document()).size(), 1) << c.name;
        clickCard(card(), 100, 20);
        EXPECT_EQ(opened, c.opens ? QStringList{c.path} : QStringList{}) << c.name;
        EXPECT_EQ(revealed, c.opens ? QStringList{} : QStringList{c.path}) << c.name;
    }
}

TEST_F(CardActionsTest, imageRevealAndReplaceGoThroughTheFileSeamsAndTakeThePendingImage)
{
    openCards(QStringLiteral("intro\n![a](file:///nowhere/a.png){width=35%}\nend"));
    std::unique_ptr<QMenu> menu = menuAt(card());
    // Building an image menu sets a pending image edit, which the reveal item consumes.
    ASSERT_TRUE(menus->pendingImageEdit());
    menuItem(*menu, QStringLiteral("ファイルマネージャで表示"))->trigger();
    // The file URL resolves to its local path, and that path is what the reveal service receives.
    EXPECT_EQ(revealed, QStringList{QStringLiteral("/nowhere/a.png")});
    EXPECT_FALSE(menus->pendingImageEdit());

    QStringList replaced;
    // The replace hook records what it is given. The pick goes through pickImage first, so nothing
    // is replaced until pickedCallback runs.
    menus->replaceImageFile = [&](const BlockCardPtr &image, const QString &path) {
        EXPECT_EQ(image, card());
        replaced.append(path);
    };
    menu = menuAt(card());
    QAction *replace = menuItem(*menu, QStringLiteral("画像を置き換え…"));
    ASSERT_TRUE(replace->isEnabled());
    replace->trigger();
    ASSERT_TRUE(pickedCallback);
    // Answering the pick hands the path, together with the same card, to replaceImageFile.
    pickedCallback(QStringLiteral("/tmp/new.png"));
    EXPECT_EQ(replaced, QStringList{QStringLiteral("/tmp/new.png")});

    // A pick that comes back after the card was edited away is dropped.
    menu = menuAt(card());
    // Starts a second pick, then edits the card with the large size before answering. The late
    // answer finds the card replaced and is dropped.
    menuItem(*menu, QStringLiteral("画像を置き換え…"))->trigger();
    menu = menuAt(card());
    menuItem(*menu, QStringLiteral("大"))->trigger();
    pickedCallback(QStringLiteral("/tmp/late.png"));
    EXPECT_EQ(replaced, QStringList{QStringLiteral("/tmp/new.png")});
}

// The right-click returns at once with the menu up: no event loop of its own runs while it
// is open.
TEST_F(CardActionsTest, aRightClickShowsTheCardMenuWithoutWaitingOnIt)
{
    openCards(taskNote(QStringLiteral("2025-03-20")));
    const QRectF rect = rectOf(card());
    const QPoint at = QPointF(rect.center().x() - view->horizontalScrollBar()->value(),
                              rect.center().y() - view->verticalScrollBar()->value())
                          .toPoint();
    // The event is delivered synchronously. The menu is then found as the active popup while still
    // open, after sendEvent has already returned.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view->viewport(), &event);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menuTitles(*menu),
              (QStringList{QStringLiteral("編集…（タイトル・完了・期限）"), QStringLiteral("期限をクリア")}));
    QPointer<QMenu> shown(menu);
    // Triggering the item and then closing the menu applies the change. The menu itself is only
    // deleted once deferred deletions are processed.
    menuItem(*menu, QStringLiteral("期限をクリア"))->trigger();
    menu->close();
    EXPECT_EQ(markdown(), taskNote(std::nullopt));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shown); // the closed menu deletes itself
}

// Each card menu's sheet item opens that card's editor sheet.
TEST_F(CardActionsTest, theMenusSheetItemsOpenTheCardsSheets)
{
    struct Case
    {
        QString note;
        // Pointer to the CardMenus member that builds this card kind's menu, so one loop covers
        // all four kinds.
        QMenu *(CardMenus::*menuOf)(const BlockCardPtr &);
        QString item;
        // Class name that the opened sheet window must inherit.
        const char *sheet;
    };
    const QList<Case> cases{
        {QStringLiteral("intro\n```swift\nlet a = 1\n```\nend"), &CardMenus::codeContextMenu,
         QStringLiteral("モーダルで編集…（言語の変更）"), "CodeEditSheet"},
        {QStringLiteral("intro\n| a | b |\n| --- | --- |\n| 1 | 2 |\nend"), &CardMenus::tableContextMenu,
         QStringLiteral("レイアウトを編集…（行・列の追加/削除）"), "TableEditSheet"},
        {toggleNote(true), &CardMenus::toggleContextMenu, QStringLiteral("モーダルで編集…"), "ToggleEditSheet"},
        {taskNote(QStringLiteral("2025-03-20")), &CardMenus::taskContextMenu,
         QStringLiteral("編集…（タイトル・完了・期限）"), "TaskEditSheet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sheet);
        openCards(c.note);
        // The menu is built directly from the card rather than through a right-click.
        const std::unique_ptr<QMenu> menu((menus->*c.menuOf)(card()));
        QAction *action = menuItem(*menu, c.item);
        ASSERT_TRUE(action);
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        ASSERT_TRUE(blocks->editorSheetWindow());
        EXPECT_TRUE(blocks->editorSheetWindow()->inherits(c.sheet));
        // Ending the sheet without changes must leave the note exactly as it was loaded.
        blocks->endEditorSheet();
        EXPECT_EQ(markdown(), c.note) << "opening and closing a sheet writes nothing";
    }
}

// A click beside a task or wish card (right of its edge, on its line) does not act on the
// card: no due-date popover, no rename, no tick.
TEST_F(CardActionsTest, aClickBesideATaskOrWishCardLeavesTheCardAlone)
{
    for (const QString &block : {TaskModel{QStringLiteral("買い物"), false, std::nullopt}.markdown(),
                                 WishModel{QStringLiteral("旅行"), false}.markdown()}) {
        SCOPED_TRACE(block.toStdString());
        openCards(QStringLiteral("intro\n") + block + QStringLiteral("\nend"));
        const QString before = markdown();
        const QRectF rect = rectOf(card());
        // Right of the card's edge, on its line: the nearest character is the card.
        const qreal dx = rect.width() + std::min<qreal>(70, (view->viewport()->width() - rect.right()) / 2);
        ASSERT_GT(dx, rect.width());
        // The hit test maps that point to the card's own character, so going by text position
        // alone the click would land on the card. The test shows the card still ignores it.
        ASSERT_EQ(TextHitTest::charIndexAt(*view->document(), QPointF(rect.left() + dx, rect.center().y())),
                  *blocks->positionOfCard(card().get()));
        clickCard(card(), dx, rect.height() / 2);
        EXPECT_FALSE(actions->cardDatePopover());
        EXPECT_FALSE(sessions->hasOpenSession());
        EXPECT_EQ(markdown(), before);

        // Inside the card, the same height: the card acts.
        clickCard(card(), rect.width() - 20, rect.height() / 2);
        EXPECT_TRUE(actions->cardDatePopover() || sessions->hasOpenSession());
    }
}
