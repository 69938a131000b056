#include "AppTestSupport.h"

#include "app/EditorColumn.h"
#include "app/JournalTimelineScreen.h"
#include "app/OverlayCover.h"
#include "app/SearchHitModel.h"
#include "app/SearchHitText.h"
#include "app/SearchPanel.h"
#include "app/TimelineController.h"
#include "editor/Debouncer.h"
#include "editor/EditorCoordinator.h"
#include "editor/EditorController.h"
#include "editor/EditorHost.h"
#include "editor/NoteTextView.h"
#include "theme/ThemeService.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTimeZone>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// ---- the panel's texts ---------------------------------------------------------------

TEST(SearchHitTextTest, Counter)
{
    EXPECT_EQ(SearchHitText::counter(0, 0), QStringLiteral("0/0"));
    EXPECT_EQ(SearchHitText::counter(5, 0), QStringLiteral("0/0"));
    EXPECT_EQ(SearchHitText::counter(2, 12), QStringLiteral("3/12"));
    EXPECT_EQ(SearchHitText::counter(11, 12), QStringLiteral("12/12"));
}

TEST(SearchHitTextTest, DateInTheLocalZone)
{
    EXPECT_EQ(SearchHitText::date(std::nullopt), QStringLiteral("—"));
    EXPECT_EQ(SearchHitText::date(QDateTime()), QStringLiteral("—"));
    const QDateTime local(QDate(2025, 3, 7), QTime(23, 30));
    EXPECT_EQ(SearchHitText::date(local.toUTC()), QStringLiteral("2025/03/07"));
}

TEST(SearchHitTextTest, MatchRangeIsClampedToTheSnippet)
{
    struct Case
    {
        const char *name;
        int start;
        int end;
        SearchHitText::MatchRange expected;
    };
    // The snippet "今日の会議で" is 6 UTF-16 units long.
    const QList<Case> cases{
        {"inside", 3, 5, {3, 5}},
        {"start before the snippet", -4, 2, {0, 2}},
        {"end past the snippet", 4, 40, {4, 6}},
        {"end before start", 4, 1, {4, 4}},
        {"both past the end", 9, 12, {6, 6}},
        {"empty match", 2, 2, {2, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditorSearchHit hit;
        hit.context = QStringLiteral("今日の会議で");
        hit.matchStart = c.start;
        hit.matchEnd = c.end;
        EXPECT_EQ(SearchHitText::matchRange(hit), c.expected);
    }
}

// Rows are made when asked, once per search; a search again with as many hits keeps the
// list (and its scroll position) but makes its rows again; another count resets it.
TEST(SearchHitModelTest, RowsAreMadeWhenAskedAndAgainAfterANewSearch)
{
    SearchHitModel model;
    QString wording = QStringLiteral("hit");
    QList<int> made;
    model.setRowSource([&](int index) {
        made << index;
        return EditorSearchHit{index, QStringLiteral("%1 %2").arg(wording).arg(index), 0, 3, std::nullopt};
    });
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    auto snippet = [&](int row) { return model.index(row).data(SearchHitModel::kHitRole).value<EditorSearchHit>().context; };

    model.setHits(4, 1, 0);
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_TRUE(made.isEmpty());
    EXPECT_EQ(snippet(1), QStringLiteral("hit 1"));
    EXPECT_EQ(snippet(1), QStringLiteral("hit 1"));
    EXPECT_EQ(made, QList<int>{1}) << "a row is made once";

    model.setHits(4, 1, 2);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(changed.count(), 2) << "the old and the new active row";
    EXPECT_TRUE(model.index(2).data(SearchHitModel::kActiveRole).toBool());
    EXPECT_FALSE(model.index(0).data(SearchHitModel::kActiveRole).toBool());
    EXPECT_EQ(made, QList<int>{1}) << "the active mark makes no row";

    wording = QStringLiteral("changed");
    model.setHits(4, 2, 2);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(snippet(1), QStringLiteral("changed 1"));

    model.setHits(1, 3, 0);
    EXPECT_EQ(reset.count(), 2);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_FALSE(model.index(1).isValid());
}

// The search panel on its own over a timeline whose editor answers the given hit counts,
// one search after another, the search opened.
class SearchPanelRowsTest : public ::testing::Test
{
protected:
    void openWithHits(std::deque<int> counts)
    {
        port.hitCounts = std::move(counts);
        window.resize(700, 500);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        timeline.openSearch();
        runEventLoopTurn();
    }

    NoteWorld world;
    ThemeService themes{world.settings};
    FakeEditorPort port;
    TimelineController timeline{*world.note, port, world.settings, TimelineController::Services{}};
    QWidget window;
    SearchPanel panel{timeline, themes, &window};
};

// The panel over a timeline whose editor answers 50 000 hits: painting the list makes the
// rows in sight, not one per hit.
TEST_F(SearchPanelRowsTest, OnlyTheRowsShownAreMade)
{
    ASSERT_NO_FATAL_FAILURE(openWithHits({50000}));
    panel.field()->insert(QStringLiteral("hit"));
    panel.list()->viewport()->repaint();

    const int rowHeight = panel.list()->sizeHintForRow(0);
    ASSERT_GT(rowHeight, 0);
    const int inSight = SearchPanel::kListMaxHeight / rowHeight + 1;
    QList<int> asked = port.rowsAsked;
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    EXPECT_EQ(panel.counter()->text(), QStringLiteral("1/50000"));
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_LE(asked.size(), inSight);
    EXPECT_EQ(asked.first(), 0);
    EXPECT_LE(asked.last(), inSight);
    EXPECT_LE(port.rowsAsked.size(), asked.size()) << "a row is made once, however often it is painted";

    // Stepping to the last hit brings the end of the list into sight: its rows are made,
    // and still only those.
    port.rowsAsked.clear();
    QTest::keyClick(panel.field(), Qt::Key_Return, Qt::ShiftModifier);
    panel.list()->viewport()->repaint();
    EXPECT_EQ(panel.counter()->text(), QStringLiteral("50000/50000"));
    ASSERT_FALSE(port.rowsAsked.isEmpty());
    EXPECT_LE(port.rowsAsked.size(), inSight);
    EXPECT_TRUE(port.rowsAsked.contains(49999));
    EXPECT_GE(*std::min_element(port.rowsAsked.begin(), port.rowsAsked.end()), 49999 - inSight);
}

// A list view places every row it has, one by one: the panel's list has the first 1000
// hits' rows at once, more as it is scrolled to its end, and the rows up to the active hit
// when a later one becomes active. The counter counts every hit throughout.
TEST_F(SearchPanelRowsTest, RowsAreOfferedAsTheListReachesThem)
{
    ASSERT_NO_FATAL_FAILURE(openWithHits({5000}));
    panel.field()->insert(QStringLiteral("hit"));
    QAbstractItemModel *model = panel.list()->model();
    EXPECT_EQ(model->rowCount(), SearchHitModel::kFirstRows);
    EXPECT_EQ(panel.counter()->text(), QStringLiteral("1/5000"));

    QScrollBar *bar = panel.list()->verticalScrollBar();
    bar->setValue(bar->maximum());
    EXPECT_EQ(model->rowCount(), 2 * SearchHitModel::kFirstRows);

    // Back from the first hit to the last: every row is there and the last one in sight.
    bar->setValue(0);
    QTest::keyClick(panel.field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(panel.counter()->text(), QStringLiteral("5000/5000"));
    EXPECT_EQ(model->rowCount(), 5000);
    const QRect last = panel.list()->visualRect(model->index(4999, 0));
    EXPECT_TRUE(panel.list()->viewport()->rect().intersects(last));
    EXPECT_EQ(model->index(4999, 0).data(SearchHitModel::kHitRole).value<EditorSearchHit>().index, 4999);
}

// The query typed through the input method: nothing is searched while it is composed or
// when the composition is given up; each commit searches, and a new query's list starts
// again from its first rows, however many the last one had offered.
TEST_F(SearchPanelRowsTest, AQueryComposedThroughTheInputMethod)
{
    ASSERT_NO_FATAL_FAILURE(openWithHits({5000, 3000}));
    QAbstractItemModel *model = panel.list()->model();
    const auto compose = [&](const QString &preedit) {
        QInputMethodEvent event(preedit, {});
        QApplication::sendEvent(panel.field(), &event);
    };
    const auto commit = [&](const QString &text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(panel.field(), &event);
    };

    compose(QStringLiteral("ひ"));
    EXPECT_EQ(timeline.searchText(), QString());
    EXPECT_EQ(model->rowCount(), 0);
    commit(QStringLiteral("hit"));
    EXPECT_EQ(panel.counter()->text(), QStringLiteral("1/5000"));
    EXPECT_EQ(model->rowCount(), SearchHitModel::kFirstRows);

    QTest::keyClick(panel.field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(model->rowCount(), 5000);
    compose(QStringLiteral("す"));
    compose(QString());
    EXPECT_EQ(panel.field()->text(), QStringLiteral("hit"));
    EXPECT_EQ(panel.counter()->text(), QStringLiteral("5000/5000"));
    EXPECT_EQ(model->rowCount(), 5000);

    compose(QStringLiteral("す"));
    commit(QStringLiteral("s"));
    EXPECT_EQ(timeline.searchText(), QStringLiteral("hits"));
    EXPECT_EQ(panel.counter()->text(), QStringLiteral("1/3000"));
    EXPECT_EQ(model->rowCount(), SearchHitModel::kFirstRows);
    EXPECT_EQ(model->index(0, 0).data(SearchHitModel::kHitRole).value<EditorSearchHit>().index, 0);
}

// A widget noting the regions it is asked to paint.
class PaintLog : public QWidget
{
public:
    using QWidget::QWidget;
    QList<QRegion> painted;

protected:
    void paintEvent(QPaintEvent *event) override { painted << event->region(); }
};

// The editor under the open panel paints only what the panel leaves in sight.
TEST(OverlayCoverTest, TheWidgetUnderThePanelPaintsOnlyWhatIsInSight)
{
    QWidget window;
    window.resize(400, 300);
    auto *under = new PaintLog(&window);
    under->setGeometry(0, 0, 400, 300);
    auto *panel = new QWidget(&window);
    panel->setGeometry(100, 50, 200, 100);
    // The panel covers (110, 60) to (290, 140) of the window.
    OverlayCover cover(panel, [] { return QRegion(10, 10, 180, 80); });
    cover.watch(under);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::sendPostedEvents();

    struct Case
    {
        const char *name;
        QRect update;
        QRegion painted; // empty: no paint at all
    };
    const QList<Case> cases{
        {"wholly under the panel", QRect(150, 80, 50, 40), QRegion()},
        {"partly under it", QRect(50, 80, 100, 20), QRegion(50, 80, 60, 20)},
        {"beside it", QRect(0, 200, 30, 30), QRegion(0, 200, 30, 30)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        under->painted.clear();
        under->update(c.update);
        QCoreApplication::sendPostedEvents();
        if (c.painted.isEmpty()) {
            EXPECT_TRUE(under->painted.isEmpty());
        } else {
            ASSERT_EQ(under->painted.size(), 1);
            EXPECT_EQ(under->painted[0], c.painted);
        }
    }

    // A hidden panel covers nothing.
    panel->hide();
    QCoreApplication::sendPostedEvents();
    under->painted.clear();
    under->update(QRect(150, 80, 50, 40));
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(under->painted.size(), 1);
    EXPECT_EQ(under->painted[0], QRegion(150, 80, 50, 40));
}

// ---- the panel on the timeline screen ------------------------------------------------

// Twelve notes, one meeting each, with enough lines between them that the later ones lie
// far below the first screen.
QString meetingJournal()
{
    QStringList lines;
    for (int day = 12; day >= 1; --day) {
        lines << QStringLiteral("<!-- tear-line:2025-03-%1T08:00:00Z id:sec%2 tags=%3 -->")
                     .arg(day, 2, 10, QLatin1Char('0'))
                     .arg(day, 5, 10, QLatin1Char('0'))
                     .arg(day % 2 ? QStringLiteral("仕事") : QStringLiteral("読書"));
        // The meeting line carries its own entry time; the filler lines below it have none.
        lines << QStringLiteral("<!-- note-break:2025-03-%1T09:30:00Z id:nb%2 -->")
                     .arg(day, 2, 10, QLatin1Char('0'))
                     .arg(day, 6, 10, QLatin1Char('0'));
        lines << QStringLiteral("今日の会議で決めたこと %1").arg(day);
        for (int filler = 0; filler < 12; ++filler)
            lines << QStringLiteral("line %1 of day %2").arg(filler).arg(day);
    }
    return lines.join(u'\n');
}

class SearchPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.note->setContent(meetingJournal());
        world.store->save();
        runEventLoopTurn();
        themes = std::make_unique<ThemeService>(world.settings);
        EditorEnvironment environment;
        environment.makeDebouncer = [](int) { return std::make_unique<ManualDebouncer>(); };
        screen = std::make_unique<JournalTimelineScreen>(*world.note, world.settings, *themes,
                                                         TimelineController::Services{}, environment);
        screen->resize(1000, 700);
        screen->show();
        screen->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    }

    void TearDown() override { screen.reset(); }

    TimelineController &timeline() { return screen->timeline(); }
    SearchPanel &panel() { return *screen->column().searchPanel(); }
    NoteTextView *textView() { return screen->column().editorHost()->textView(); }

    void openAndType(const QString &query)
    {
        screen->journalActions().focusSearch();
        runEventLoopTurn();
        // Typed as the input method commits it: QTest's key clicks know only ASCII.
        panel().field()->insert(query);
    }

    NoteWorld world;
    std::unique_ptr<ThemeService> themes;
    std::unique_ptr<JournalTimelineScreen> screen;
};

TEST_F(SearchPanelTest, OpensAtTheTopRightAndListsEveryHit)
{
    EXPECT_FALSE(panel().isVisible());
    openAndType(QStringLiteral("会議"));
    ASSERT_TRUE(panel().isVisible());
    EXPECT_TRUE(panel().field()->hasFocus());

    const QRect inColumn(panel().mapTo(&screen->column(), panel().panelRect().topLeft()), panel().panelRect().size());
    EXPECT_EQ(inColumn.top(), EditorColumn::kSearchPanelTop);
    EXPECT_EQ(screen->column().width() - 1 - inColumn.right(), EditorColumn::kSearchPanelTrailing);
    EXPECT_EQ(inColumn.width(), SearchPanel::kPanelWidth);

    EXPECT_EQ(panel().counter()->text(), QStringLiteral("1/12"));
    ASSERT_TRUE(panel().list()->isVisible());
    EXPECT_EQ(panel().list()->model()->rowCount(), 12);
    EXPECT_LE(panel().list()->height(), SearchPanel::kListMaxHeight);
    const auto first = panel().list()->model()->index(0, 0).data(SearchHitModel::kHitRole).value<EditorSearchHit>();
    EXPECT_EQ(first.context.mid(first.matchStart, first.matchEnd - first.matchStart), QStringLiteral("会議"));
    ASSERT_TRUE(first.date);
    EXPECT_EQ(*first.date, QDateTime(QDate(2025, 3, 12), QTime(9, 30), QTimeZone::utc()));
    EXPECT_TRUE(panel().nextButton()->isEnabled());
}

TEST_F(SearchPanelTest, ReturnAndTheArrowsStepWithWrapAround)
{
    openAndType(QStringLiteral("会議"));
    QTest::keyClick(panel().field(), Qt::Key_Return);
    EXPECT_EQ(panel().counter()->text(), QStringLiteral("2/12"));
    QTest::keyClick(panel().field(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(panel().field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(panel().counter()->text(), QStringLiteral("12/12"));
    QTest::mouseClick(panel().nextButton(), Qt::LeftButton);
    EXPECT_EQ(panel().counter()->text(), QStringLiteral("1/12"));
    QTest::mouseClick(panel().previousButton(), Qt::LeftButton);
    EXPECT_EQ(panel().counter()->text(), QStringLiteral("12/12"));
    EXPECT_TRUE(panel().field()->hasFocus()) << "the buttons leave the keyboard in the field";
    EXPECT_TRUE(panel().list()->model()->index(11, 0).data(SearchHitModel::kActiveRole).toBool());
}

TEST_F(SearchPanelTest, NoHitsNoListAndNoArrows)
{
    screen->journalActions().focusSearch();
    runEventLoopTurn();
    QTest::keyClicks(panel().field(), QStringLiteral("zzz"));
    EXPECT_EQ(panel().counter()->text(), QStringLiteral("0/0"));
    EXPECT_FALSE(panel().list()->isVisible());
    EXPECT_FALSE(panel().previousButton()->isEnabled());
    EXPECT_FALSE(panel().nextButton()->isEnabled());
    EXPECT_TRUE(panel().closeButton()->isEnabled());
    QTest::keyClick(panel().field(), Qt::Key_Return);
    EXPECT_EQ(panel().counter()->text(), QStringLiteral("0/0"));
}

TEST_F(SearchPanelTest, ClickingARowScrollsTheEditorToItsHit)
{
    openAndType(QStringLiteral("会議"));
    QListView *list = panel().list();
    const int lastRow = list->model()->rowCount() - 1;
    list->scrollToBottom();
    const QRect row = list->visualRect(list->model()->index(lastRow, 0));
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(textView()->verticalScrollBar()->value(), 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(panel().counter()->text(), QStringLiteral("12/12"));
    EXPECT_GT(textView()->verticalScrollBar()->value(), 0) << "the last meeting lies far below the first screen";
}

TEST_F(SearchPanelTest, TheListFollowsTheNoteAndAFilterSwitch)
{
    openAndType(QStringLiteral("会議"));
    timeline().chooseSearchHit(10);
    // The sync engine (or any outside change) removes half the meetings.
    QString fewer = meetingJournal();
    fewer.replace(QStringLiteral("会議で決めたこと 1\n"), QStringLiteral("打ち合わせ 1\n"));
    world.note->setContent(fewer);
    runEventLoopTurn();
    EXPECT_EQ(panel().list()->model()->rowCount(), 11);
    EXPECT_EQ(panel().counter()->text(), QStringLiteral("11/11")) << "the active row is kept, clamped";

    timeline().setFilter(SidebarFilter::tag(QStringLiteral("読書")));
    runEventLoopTurn();
    runEventLoopTurn();
    EXPECT_TRUE(panel().isVisible());
    EXPECT_EQ(panel().field()->text(), QStringLiteral("会議"));
    EXPECT_EQ(panel().list()->model()->rowCount(), 6) << "the six 読書 notes";
    EXPECT_EQ(panel().counter()->text(), QStringLiteral("6/6"));
}

// An edit while the panel is open searches again with the active hit kept: the editor paints
// the same hit active as the panel counts, and the arrows step on from it. The edit comes as
// key presses and as the input method's preedit, commit and cancel.
TEST_F(SearchPanelTest, AnEditKeepsTheEditorsActiveHitWithThePanels)
{
    openAndType(QStringLiteral("会議"));
    for (int step = 0; step < 5; ++step)
        QTest::keyClick(panel().field(), Qt::Key_Return);
    ASSERT_EQ(panel().counter()->text(), QStringLiteral("6/12"));

    EditorCoordinator *editor = screen->controller().coordinator();
    auto &save = static_cast<ManualDebouncer &>(editor->saveDebouncer());
    auto expectActive = [&](int index, int count) {
        SCOPED_TRACE(index);
        EXPECT_EQ(timeline().searchActiveIndex(), index);
        EXPECT_EQ(panel().counter()->text(), QStringLiteral("%1/%2").arg(index + 1).arg(count));
        EXPECT_TRUE(panel().list()->model()->index(index, 0).data(SearchHitModel::kActiveRole).toBool());
        EXPECT_EQ(editor->lastSearchActiveIndex(), index);
        // Every hit here is in the text, so the painted one has the same number.
        EXPECT_EQ(editor->search().highlight().activeIndex(), index);
    };
    auto commitEdit = [&] {
        save.fire();
        runEventLoopTurn();
    };
    auto sendInputMethod = [&](const QString &preedit, const QString &commit = QString()) {
        QInputMethodEvent event(preedit, {});
        if (!commit.isEmpty())
            event.setCommitString(commit);
        QCoreApplication::sendEvent(textView(), &event);
    };

    // Typed at the end of the note, below every hit.
    textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(textView(), QStringLiteral(" abc"));
    commitEdit();
    expectActive(5, 12);

    // Composed: the preedit changes nothing, the commit adds a hit below the active one.
    sendInputMethod(QStringLiteral("かいぎ"));
    commitEdit();
    expectActive(5, 12);
    sendInputMethod(QString(), QStringLiteral("会議"));
    commitEdit();
    expectActive(5, 13);
    // A composition given up leaves the note and the hits as they were.
    sendInputMethod(QStringLiteral("かい"));
    sendInputMethod(QString());
    commitEdit();
    expectActive(5, 13);

    QTest::mouseClick(panel().nextButton(), Qt::LeftButton);
    expectActive(6, 13);
    QTest::mouseClick(panel().previousButton(), Qt::LeftButton);
    QTest::mouseClick(panel().previousButton(), Qt::LeftButton);
    expectActive(4, 13);

    // Hits removed below the active one: it is kept, clamped to the last.
    timeline().chooseSearchHit(12);
    QTextCursor cursor(textView()->document());
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 2);
    ASSERT_EQ(cursor.selectedText(), QStringLiteral("会議"));
    textView()->setTextCursor(cursor);
    QTest::keyClick(textView(), Qt::Key_Backspace);
    commitEdit();
    expectActive(11, 12);
    QTest::mouseClick(panel().nextButton(), Qt::LeftButton);
    expectActive(0, 12);
}

// The rows are made as they are shown; after the note changes they show the new snippets
// and dates, with as many hits as before (the list kept) and with another number of hits.
TEST_F(SearchPanelTest, RowsShowTheRightSnippetAndDateAfterANoteChange)
{
    openAndType(QStringLiteral("会議"));
    auto row = [&](int index) {
        return panel().list()->model()->index(index, 0).data(SearchHitModel::kHitRole).value<EditorSearchHit>();
    };
    auto utc = [](int day, int hour) { return QDateTime(QDate(2025, 3, day), QTime(hour, 30), QTimeZone::utc()); };
    EXPECT_EQ(row(0).context, QStringLiteral("今日の会議で決めたこと 12"));
    EXPECT_EQ(row(2).date, utc(10, 9));

    // The same number of hits: the snippet of the first changes.
    QString changed = meetingJournal();
    changed.replace(QStringLiteral("今日の会議で決めたこと 12\n"), QStringLiteral("午後の会議 12\n"));
    world.note->setContent(changed);
    runEventLoopTurn();
    ASSERT_EQ(panel().list()->model()->rowCount(), 12);
    EXPECT_EQ(row(0).context, QStringLiteral("午後の会議 12"));
    EXPECT_EQ(row(0).matchStart, 3);
    EXPECT_EQ(row(0).date, utc(12, 9));

    // A new note at the top: every row moves down one, with its date.
    changed.prepend(QStringLiteral("<!-- tear-line:2025-03-13T08:00:00Z id:sec00013 tags=仕事 -->\n"
                                   "<!-- note-break:2025-03-13T10:30:00Z id:nb000013 -->\n会議の準備\n"));
    world.note->setContent(changed);
    runEventLoopTurn();
    ASSERT_EQ(panel().list()->model()->rowCount(), 13);
    panel().list()->viewport()->repaint();
    EXPECT_EQ(row(0).context, QStringLiteral("会議の準備"));
    EXPECT_EQ(row(0).date, utc(13, 10));
    EXPECT_EQ(row(1).context, QStringLiteral("午後の会議 12"));
    EXPECT_EQ(row(3).date, utc(10, 9));
    EXPECT_EQ(row(12).context, QStringLiteral("今日の会議で決めたこと 1"));
}

TEST_F(SearchPanelTest, EscapeClosesClearsAndGivesTheEditorTheFocus)
{
    openAndType(QStringLiteral("会議"));
    QTest::keyClick(panel().field(), Qt::Key_Escape);
    EXPECT_FALSE(panel().isVisible());
    EXPECT_FALSE(timeline().searchOpen());
    EXPECT_TRUE(textView()->hasFocus());
    EXPECT_EQ(screen->controller().coordinator()->applyHighlight(QString(), 0, false), 0);

    screen->journalActions().focusSearch();
    runEventLoopTurn();
    EXPECT_TRUE(panel().isVisible());
    EXPECT_TRUE(panel().field()->text().isEmpty()) << "reopening shows an empty field";
    EXPECT_EQ(panel().counter()->text(), QStringLiteral("0/0"));

    // The close button does the same.
    panel().field()->insert(QStringLiteral("会議"));
    QTest::mouseClick(panel().closeButton(), Qt::LeftButton);
    EXPECT_FALSE(panel().isVisible());
    EXPECT_TRUE(textView()->hasFocus());
}

} // namespace
