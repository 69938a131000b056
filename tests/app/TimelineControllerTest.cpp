/*
 * Drives TimelineController against a NoteWorld note, a FakeEditorPort that records each editor
 * request as a short text, and services whose clock, id generator and save, backup and mirror
 * steps are fields of the test. A filter turns the whole note into a tag view or a task view and
 * backfills missing section ids. A binding made under a filter merges edits back into the whole
 * note. A content reaction runs once a turn as save, backup, mirror and stamps the note with the
 * clock. Search state steps through hit counts the port reports, and the fixture sets the note and
 * turns the loop before the controller exists.
 */
#include "AppTestSupport.h"

#include "app/TimelineController.h"
#include "model/JournalLogic.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Tear-line headers with time, id and tags; kRead1NoId lacks an id, and kRead1 is the same line
// after the controller gives it gen00001, the first generated id.
const QString kRead3 = QStringLiteral("<!-- tear-line:2025-03-03T08:00:00Z id:sec00003 tags=読書 -->");
const QString kWork2 = QStringLiteral("<!-- tear-line:2025-03-02T08:00:00Z id:sec00002 tags=仕事 -->");
const QString kRead1NoId = QStringLiteral("<!-- tear-line:2025-03-01T08:00:00Z tags=読書 -->");
const QString kRead1 = QStringLiteral("<!-- tear-line:2025-03-01T08:00:00Z id:gen00001 tags=読書 -->");

// Three notes, the oldest without an id; one open task at the top and one in the work note.
QString fixtureNote()
{
    // Before the first tear-line sits text with one open task, so the task view includes that top
    // part and the whole note counts two open tasks.
    return QStringList{
        QStringLiteral("top line"),
        QStringLiteral("- [ ] call home"),
        kRead3,
        QStringLiteral("reading notes"),
        kWork2,
        QStringLiteral("- [ ] work task"),
        QStringLiteral("work line"),
        kRead1NoId,
        QStringLiteral("old reading"),
    }.join(u'\n');
}

class TimelineControllerTest : public ::testing::Test
{
protected:
    // The note is set and the loop turned before the controller exists, so that setup's reaction
    // never reaches log.
    TimelineControllerTest()
    {
        world.note->setContent(fixtureNote());
        runEventLoopTurn();
        makeController();
    }

    // Runs again to build a controller over a new note; the unique_ptr drops the old one.
    void makeController()
    {
        TimelineController::Services services;
        services.now = [this] { return clock; };
        // The counter zero-padded to five digits: the first call gives "gen00001", the second
        // "gen00002".
        services.generateId = [this] { return QStringLiteral("gen%1").arg(++generated, 5, 10, QLatin1Char('0')); };
        services.saveNote = [this] { log << QStringLiteral("save"); };
        // Backup and mirror both store the text they were given, so a test can compare it with the
        // note.
        services.backup = [this](const QString &text) { log << QStringLiteral("backup"); lastOutput = text; };
        services.mirror = [this](const QString &text) { log << QStringLiteral("mirror"); lastOutput = text; };
        services.zone = QTimeZone(QByteArrayLiteral("Asia/Tokyo"));
        timeline = std::make_unique<TimelineController>(*world.note, port, world.settings, services);
    }

    QString content() const { return world.note->content(); }

    NoteWorld world;
    FakeEditorPort port;
    // Fixed at 2025-03-10 09:00 UTC; tests advance it to see the reaction stamp the note.
    QDateTime clock = QDateTime(QDate(2025, 3, 10), QTime(9, 0), Qt::UTC);
    int generated = 0;
    QStringList log;
    QString lastOutput;
    std::unique_ptr<TimelineController> timeline;
};

TEST_F(TimelineControllerTest, FilterTransitions)
{
    // The editor's scroll offset when the first filter comes on; it is saved then.
    port.offset = 120;
    timeline->setFilter(SidebarFilter::tag(QStringLiteral("読書")));
    // The pending edit is committed before anything is read.
    ASSERT_FALSE(port.calls.isEmpty());
    // flush comes first so an edit still in the editor is in the note before the filter reads it.
    EXPECT_EQ(port.calls.first(), QStringLiteral("flush"));
    EXPECT_EQ(timeline->savedScrollOffset(), 120);
    // Ids in note order, newest first; gen00001 is the id backfilled onto the oldest note.
    EXPECT_EQ(timeline->filteredIds(), (QStringList{QStringLiteral("sec00003"), QStringLiteral("gen00001")}));
    EXPECT_FALSE(timeline->taskSnapshot());
    EXPECT_TRUE(content().contains(kRead1)) << "the id-less note got an id";
    EXPECT_EQ(timeline->filterViewId(), QStringLiteral("filter-tag-読書"));
    // Only the matching sections, headers included, without the top text.
    EXPECT_EQ(*timeline->filteredContent(),
              QStringList({kRead3, QStringLiteral("reading notes"), kRead1, QStringLiteral("old reading")}).join(u'\n'));

    // Another filter keeps the offset saved when the first one came on.
    port.offset = 999;
    // Switching to another filter while one is on reads 999 but keeps 120.
    timeline->setFilter(SidebarFilter::tasks());
    EXPECT_EQ(timeline->savedScrollOffset(), 120);
    EXPECT_TRUE(timeline->filteredIds().isEmpty());
    ASSERT_TRUE(timeline->taskSnapshot());
    // includeNow is true because the top text has an open task; among the sections only sec00002
    // has one.
    EXPECT_TRUE(timeline->taskSnapshot()->includeNow);
    EXPECT_EQ(timeline->taskSnapshot()->ids, QStringList{QStringLiteral("sec00002")});
    EXPECT_EQ(timeline->filterViewId(), QStringLiteral("filter-tasks"));
    // The task view keeps open task lines and their section headers: "work line" and the reading
    // sections are left out.
    EXPECT_EQ(*timeline->filteredContent(),
              QStringList({QStringLiteral("- [ ] call home"), kWork2, QStringLiteral("- [ ] work task")}).join(u'\n'));

    // Clearing the filter empties the ids, the snapshot and the filtered text, and the view id
    // returns to "editor".
    timeline->setFilter(std::nullopt);
    EXPECT_FALSE(timeline->filter());
    EXPECT_TRUE(timeline->filteredIds().isEmpty());
    EXPECT_FALSE(timeline->taskSnapshot());
    EXPECT_FALSE(timeline->filteredContent());
    EXPECT_EQ(timeline->filterViewId(), QStringLiteral("editor"));
    // The saved offset is returned once; the second take gives nothing.
    EXPECT_EQ(timeline->takeSavedScrollOffset(), 120);
    EXPECT_FALSE(timeline->takeSavedScrollOffset()) << "the offset is consumed once";
}

TEST_F(TimelineControllerTest, RefusedFiltersLeaveTheStateButWriteTheIds)
{
    struct Case
    {
        const char *name;
        SidebarFilter filter;
        QString note;
    };
    // A tag no section carries, and a note whose only task is ticked; both filters are refused.
    const QList<Case> cases{
        {"tag without sections", SidebarFilter::tag(QStringLiteral("旅行")), fixtureNote()},
        {"no open task anywhere", SidebarFilter::tasks(),
         QStringList{kRead3, QStringLiteral("- [x] done"), kRead1NoId, QStringLiteral("text")}.join(u'\n')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        world.note->setContent(c.note);
        runEventLoopTurn();
        // The note changes first, then the controller is rebuilt over it, so each case starts
        // unfiltered.
        makeController();
        QSignalSpy filterChanged(timeline.get(), &TimelineController::filterChanged);
        // Moving the clock on lets updatedAt prove this case's reaction ran, not an earlier one.
        clock = clock.addSecs(60);

        timeline->setFilter(c.filter);
        EXPECT_FALSE(timeline->filter());
        EXPECT_TRUE(timeline->filteredIds().isEmpty());
        EXPECT_FALSE(timeline->taskSnapshot());
        // A refused filter emits nothing and leaves the filter empty.
        EXPECT_EQ(filterChanged.count(), 0);
        // The back-filled ids stay, and the change runs the reaction like any other.
        EXPECT_TRUE(content().contains(QStringLiteral("2025-03-01T08:00:00Z id:gen")));
        // Clearing the log first leaves only the reaction to the backfill.
        log.clear();
        runEventLoopTurn();
        EXPECT_EQ(world.note->updatedAt(), clock);
        EXPECT_EQ(log, (QStringList{QStringLiteral("save"), QStringLiteral("backup"), QStringLiteral("mirror")}));
        EXPECT_EQ(lastOutput, content());
        // A refused filter still leaves the saved offset behind.
        EXPECT_TRUE(timeline->savedScrollOffset());
    }
}

TEST_F(TimelineControllerTest, TagViewWritesMergeBackAndFollowTheirSections)
{
    timeline->setFilter(SidebarFilter::tag(QStringLiteral("読書")));
    // The binding reads and writes through the filter on at the time it was made.
    ContentBinding binding = timeline->makeBinding();
    ASSERT_EQ(binding.get(), *timeline->filteredContent());

    // An edited line lands in its section; the other notes stay as they were.
    QString edited = binding.get();
    edited.replace(QStringLiteral("reading notes"), QStringLiteral("reading notes, more"));
    binding.set(edited);
    EXPECT_TRUE(content().contains(QStringLiteral("reading notes, more")));
    // The work section and the top text come through the merge unchanged.
    EXPECT_TRUE(content().contains(kWork2 + QStringLiteral("\n- [ ] work task\nwork line")));
    EXPECT_TRUE(content().startsWith(QStringLiteral("top line\n- [ ] call home\n")));

    // A note added in the view with an id stays in it, whatever its tags.
    const QString added = QStringLiteral("<!-- tear-line:2025-03-04T08:00:00Z id:new00001 -->");
    // A note with an id and no tags, put above the view's text, becomes the first filtered id and
    // stays in the view.
    binding.set(added + QStringLiteral("\nnew text\n") + binding.get());
    EXPECT_EQ(timeline->filteredIds().first(), QStringLiteral("new00001"));
    EXPECT_TRUE(binding.get().contains(QStringLiteral("new text")));
    EXPECT_TRUE(content().contains(added + QStringLiteral("\nnew text")));

    // A note deleted from the view leaves it, and the note.
    QString without = binding.get();
    // Removing the oldest section's header and text from the view deletes it from the note and
    // drops gen00001 from the ids.
    without.remove(QStringLiteral("\n") + kRead1 + QStringLiteral("\nold reading"));
    binding.set(without);
    EXPECT_EQ(timeline->filteredIds(), (QStringList{QStringLiteral("new00001"), QStringLiteral("sec00003")}));
    EXPECT_FALSE(content().contains(QStringLiteral("old reading")));
}

TEST_F(TimelineControllerTest, TaskViewWritesMergeBack)
{
    timeline->setFilter(SidebarFilter::tasks());
    ContentBinding binding = timeline->makeBinding();
    QString edited = binding.get();
    edited.replace(QStringLiteral("- [ ] work task"), QStringLiteral("- [x] work task"));
    // Ticking the task in the view writes "- [x]" into the work section of the whole note.
    binding.set(edited);
    EXPECT_TRUE(content().contains(kWork2 + QStringLiteral("\n- [x] work task\nwork line")));
    EXPECT_TRUE(content().contains(QStringLiteral("reading notes")));
    // The snapshot is kept: the ticked task's region is still shown.
    EXPECT_EQ(binding.get(), edited);
}

// A filtered editor's last save can arrive after the filter changed (its teardown runs on
// a later turn): it merges under the filter it was made with, nothing is dropped.
TEST_F(TimelineControllerTest, LateWriteMergesUnderItsOwnFilter)
{
    // Two bindings made under two filters, then the filter cleared, as an editor torn down late
    // would leave them.
    timeline->setFilter(SidebarFilter::tag(QStringLiteral("仕事")));
    ContentBinding tagBinding = timeline->makeBinding();
    timeline->setFilter(SidebarFilter::tasks());
    ContentBinding taskBinding = timeline->makeBinding();
    timeline->setFilter(std::nullopt);

    QString edited = tagBinding.get();
    edited.replace(QStringLiteral("work line"), QStringLiteral("work line, typed late"));
    // The tag binding merges into the 仕事 section although no filter is on now.
    tagBinding.set(edited);
    EXPECT_TRUE(content().contains(QStringLiteral("- [ ] work task\nwork line, typed late\n")));

    QString tasks = taskBinding.get();
    tasks.replace(QStringLiteral("- [ ] call home"), QStringLiteral("- [x] call home"));
    // The task binding ticks the top task, the line in front of every section.
    taskBinding.set(tasks);
    EXPECT_TRUE(content().startsWith(QStringLiteral("top line\n- [x] call home\n")));
    EXPECT_FALSE(timeline->filter());
}

TEST_F(TimelineControllerTest, ReactionRunsOnceATurnInOrder)
{
    // Two changes in one turn; the reaction must run once, after the turn.
    const QDateTime before = world.note->updatedAt();
    clock = clock.addSecs(3600);
    world.note->setContent(content() + QStringLiteral("\none"));
    world.note->setContent(content() + QStringLiteral("\ntwo"));
    EXPECT_TRUE(log.isEmpty()) << "the reaction waits for the next turn";
    EXPECT_TRUE(timeline->hasPendingReaction());
    runEventLoopTurn();
    // Save, then backup, then mirror, each once, with the final text.
    EXPECT_EQ(log, (QStringList{QStringLiteral("save"), QStringLiteral("backup"), QStringLiteral("mirror")}));
    EXPECT_EQ(lastOutput, content());
    EXPECT_EQ(world.note->updatedAt(), clock);
    EXPECT_NE(world.note->updatedAt(), before);

    // The quit sequence runs a waiting reaction at once, and only once.
    log.clear();
    world.note->setContent(content() + QStringLiteral("\nthree"));
    // For quitting: the waiting reaction runs now, and the next turn finds nothing left, so the
    // log stays at three.
    timeline->flushContentReaction();
    EXPECT_EQ(log.size(), 3);
    runEventLoopTurn();
    EXPECT_EQ(log.size(), 3);
}

TEST_F(TimelineControllerTest, VanishedTagClearsTheFilter)
{
    timeline->setFilter(SidebarFilter::tag(QStringLiteral("仕事")));
    // Lets the filter's own change settle before the spy starts counting.
    runEventLoopTurn();
    QSignalSpy filterChanged(timeline.get(), &TimelineController::filterChanged);
    ContentBinding binding = timeline->makeBinding();
    // Writing empty text through the tag view removes the 仕事 section from the note.
    binding.set(QString());
    EXPECT_TRUE(timeline->filter()) << "cleared by the reaction, not inside the write";
    runEventLoopTurn();
    // On the next turn the reaction finds no 仕事 tag left and clears the filter, emitting once.
    EXPECT_FALSE(timeline->filter());
    EXPECT_TRUE(timeline->filteredIds().isEmpty());
    EXPECT_EQ(filterChanged.count(), 1);
    EXPECT_FALSE(content().contains(QStringLiteral("work line")));
    EXPECT_FALSE(port.calls.contains(QStringLiteral("restore:0"))) << "no offset is restored by the controller";
}

TEST_F(TimelineControllerTest, OpenSearchRunsAgainOnEveryChangeKeepingTheActiveHit)
{
    // The number of hits the port reports for each search that follows.
    port.hitCounts = {6};
    timeline->openSearch();
    runEventLoopTurn();
    timeline->runSearch(false);
    EXPECT_EQ(timeline->searchCount(), 6);
    // Back from the first hit wraps to the last, and the editor shows it.
    timeline->advanceSearch(-1);
    EXPECT_EQ(timeline->searchActiveIndex(), 5);
    EXPECT_EQ(port.calls.last(), QStringLiteral("show:5"));

    struct Step
    {
        int hits;
        int active;
        // The editor is asked for the kept hit, and for the last one when the hits became
        // fewer; it never scrolls.
        QStringList highlights;
    };
    // Unchanged hits keep index 5; three hits pull it to 2, the last; zero hits leave 0. The query
    // in each highlight text is empty here.
    const QList<Step> steps{
        {6, 5, {QStringLiteral("highlight::5:false")}},
        {3, 2, {QStringLiteral("highlight::5:false"), QStringLiteral("highlight::2:false")}},
        {0, 0, {QStringLiteral("highlight::2:false"), QStringLiteral("highlight::0:false")}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.hits);
        port.hitCounts = {step.hits};
        port.calls.clear();
        // Each content change reruns the open search after the turn.
        world.note->setContent(content() + QStringLiteral("\nmore"));
        runEventLoopTurn();
        EXPECT_EQ(timeline->searchCount(), step.hits);
        EXPECT_EQ(timeline->searchActiveIndex(), step.active);
        const QStringList highlights = port.calls.filter(QRegularExpression(QStringLiteral("^highlight:")));
        EXPECT_EQ(highlights, step.highlights);
    }
    timeline->advanceSearch(1);
    EXPECT_EQ(timeline->searchActiveIndex(), 0) << "no hits: stepping does nothing";
}

// The first newNote only leaves the tasks filter; the second, with no filter on, asks the editor
// for a new note.
TEST_F(TimelineControllerTest, NewNoteLeavesAFilterFirst)
{
    timeline->setFilter(SidebarFilter::tasks());
    port.calls.clear();
    timeline->newNote();
    EXPECT_FALSE(timeline->filter());
    EXPECT_FALSE(port.calls.contains(QStringLiteral("newNote")));
    timeline->newNote();
    EXPECT_EQ(port.calls.count(QStringLiteral("newNote")), 1);
}

TEST_F(TimelineControllerTest, RailMarkersComeFromTheFilteredTextWhenFiltered)
{
    // Filtered, the markers come from the filtered text with the flag true; unfiltered, from the
    // whole note with false; both use the test's clock and Tokyo zone.
    timeline->setFilter(SidebarFilter::tag(QStringLiteral("読書")));
    const QTimeZone zone(QByteArrayLiteral("Asia/Tokyo"));
    EXPECT_EQ(timeline->railMarkers(),
              JournalLogic::noteMarkers(*timeline->filteredContent(), std::nullopt, clock, true, zone));
    // The first filtered note has a marker too.
    EXPECT_EQ(timeline->railMarkers().size(), 2);
    timeline->setFilter(std::nullopt);
    EXPECT_EQ(timeline->railMarkers(), JournalLogic::noteMarkers(content(), std::nullopt, clock, false, zone));
    // Tags and the task count always come from the whole note.
    timeline->setFilter(SidebarFilter::tag(QStringLiteral("仕事")));
    // Tags in note order and a count of two open tasks, the top one and the work one, whatever the
    // filter.
    EXPECT_EQ(timeline->allTags(), (QStringList{QStringLiteral("読書"), QStringLiteral("仕事")}));
    EXPECT_EQ(timeline->taskCount(), 2);
}

TEST_F(TimelineControllerTest, DarkModeSwitchLandsOnTokyoOrNewYork)
{
    struct Case
    {
        std::optional<QString> stored;
        QString after;
    };
    // Absent, unknown and tokyo settings switch to newYork; newYork and seoul switch to tokyo.
    const QList<Case> cases{
        {std::nullopt, QStringLiteral("newYork")},
        {QStringLiteral("nonsense"), QStringLiteral("newYork")},
        {QStringLiteral("tokyo"), QStringLiteral("newYork")},
        {QStringLiteral("newYork"), QStringLiteral("tokyo")},
        {QStringLiteral("seoul"), QStringLiteral("tokyo")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("(absent)")).toStdString());
        if (c.stored)
            world.settings.setValue(QStringLiteral("appearance.theme"), *c.stored);
        else
            world.settings.remove(QStringLiteral("appearance.theme"));
        // Each toggle reads the stored theme and writes the result under appearance.theme.
        timeline->toggleDarkMode();
        EXPECT_EQ(world.settings.string(QStringLiteral("appearance.theme")), c.after);
    }
}

TEST_F(TimelineControllerTest, FilterViewIds)
{
    EXPECT_EQ(TimelineController::filterViewId(std::nullopt), QStringLiteral("editor"));
    EXPECT_EQ(TimelineController::filterViewId(SidebarFilter::tasks()), QStringLiteral("filter-tasks"));
    EXPECT_EQ(TimelineController::filterViewId(SidebarFilter::tag(QStringLiteral("travel"))),
              QStringLiteral("filter-tag-travel"));
}

// A filter switch builds a new editor, which knows nothing of the search: an open search
// is run again on it so stepping and rows keep working.
TEST_F(TimelineControllerTest, NewEditorGetsTheOpenSearchAgain)
{
    // With no search open a new editor gets nothing; once open, it gets one highlight with the
    // empty query at index 0.
    timeline->editorAttached();
    EXPECT_TRUE(port.calls.isEmpty()) << "no search open, nothing to do";
    timeline->openSearch();
    timeline->editorAttached();
    EXPECT_EQ(port.calls.count(QStringLiteral("highlight::0:false")), 1);
}

// Opening the search has the editor read its index on the next turn, once.
TEST_F(TimelineControllerTest, OpeningTheSearchPreparesTheEditor)
{
    // searchFocusRequested fires on every open, while prepare runs once on the next turn even
    // after two opens.
    QSignalSpy focus(timeline.get(), &TimelineController::searchFocusRequested);
    timeline->openSearch();
    EXPECT_TRUE(timeline->searchOpen());
    EXPECT_EQ(focus.count(), 1);
    EXPECT_FALSE(port.calls.contains(QStringLiteral("prepare")));
    timeline->openSearch();
    runEventLoopTurn();
    EXPECT_EQ(port.calls.count(QStringLiteral("prepare")), 1);
    EXPECT_EQ(focus.count(), 2) << "the field takes the focus each time";
}

} // namespace

// A new query searches at once from the first hit; choosing a row makes it active and shows
// it; closing forgets everything, removes the highlights and only then hands the focus back.
TEST_F(TimelineControllerTest, QueryRowChoiceAndCloseOfTheSearch)
{
    port.hitCounts = {12};
    timeline->openSearch();
    runEventLoopTurn();
    // Setting the text searches at once and highlights hit 0 with the query.
    timeline->setSearchText(QStringLiteral("会議"));
    EXPECT_EQ(timeline->searchCount(), 12);
    EXPECT_EQ(port.calls.last(), QStringLiteral("highlight:会議:0:false"));
    EXPECT_TRUE(port.rowsAsked.isEmpty()) << "rows are made only when the panel shows them";
    timeline->advanceSearch(-1);
    // Back from 0 wraps to 11, the last of twelve.
    EXPECT_EQ(timeline->searchActiveIndex(), 11);

    // Choosing a row makes hit 4 active and asks the editor to show it.
    timeline->chooseSearchHit(4);
    EXPECT_EQ(timeline->searchActiveIndex(), 4);
    EXPECT_EQ(port.calls.last(), QStringLiteral("show:4"));

    timeline->setSearchText(QStringLiteral("会"));
    EXPECT_EQ(timeline->searchActiveIndex(), 0) << "a new query starts at the first hit";

    QSignalSpy changed(timeline.get(), &TimelineController::searchChanged);
    // Kept to show that closing changes the revision.
    const quint64 revision = timeline->searchRevision();
    port.calls.clear();
    timeline->closeSearch();
    EXPECT_FALSE(timeline->searchOpen());
    EXPECT_TRUE(timeline->searchText().isEmpty());
    EXPECT_EQ(timeline->searchActiveIndex(), 0);
    EXPECT_EQ(timeline->searchCount(), 0);
    EXPECT_NE(timeline->searchRevision(), revision) << "rows made before the close are made again";
    // The highlights are cleared with an empty query before the focus goes back, in that order.
    EXPECT_EQ(port.calls, (QStringList{QStringLiteral("highlight::0:false"), QStringLiteral("focus")}));
    EXPECT_GE(changed.count(), 1);

    // The panel clearing its field after the close searches nothing more.
    port.calls.clear();
    // After the close, the panel clearing its own field reaches the port not at all.
    timeline->setSearchText(QString());
    EXPECT_TRUE(port.calls.isEmpty());
}
