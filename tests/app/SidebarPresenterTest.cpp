// The sidebar's readings of the note away from the window's thread: the presenter over a
// real note and timeline, with the readings run by hand or on a real worker thread held
// until the presenter waits for it.

#include "AppTestSupport.h"
#include "SidebarRunners.h"

#include "app/ChipButton.h"
#include "app/JournalSidebar.h"
#include "app/SidebarPresenter.h"
#include "app/TimelineController.h"
#include "foundation/ManualBackgroundRunner.h"
#include "theme/ThemeService.h"

#include <QTimeZone>
#include <QList>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

QString tearLine(const QString &date, const QString &id, const QString &tags)
{
    return QStringLiteral("<!-- tear-line:%1T08:00:00Z id:%2 tags=%3 -->").arg(date, id, tags);
}

const QString kFirst = QStringList{
    tearLine(QStringLiteral("2025-03-03"), QStringLiteral("sec00003"), QStringLiteral("読書")),
    QStringLiteral("- [ ] return the book"),
    tearLine(QStringLiteral("2025-02-02"), QStringLiteral("sec00002"), QStringLiteral("仕事")),
    QStringLiteral("work line"),
}.join(u'\n');

// The note after the n-th change: a new section with tag "tag<n>" and n more open tasks.
QString changed(int n)
{
    QStringList lines{tearLine(QStringLiteral("2024-0%1-01").arg(n), QStringLiteral("new%1").arg(n, 5, 10, QChar(u'0')),
                               QStringLiteral("tag%1").arg(n))};
    for (int i = 0; i < n; ++i)
        lines << QStringLiteral("- [ ] task %1").arg(i);
    return kFirst + u'\n' + lines.join(u'\n');
}

class SidebarPresenterTest : public ::testing::Test
{
protected:
    SidebarPresenterTest()
    {
        world.note->setContent(kFirst);
        runEventLoopTurn();
        TimelineController::Services services;
        services.now = [] { return QDateTime(QDate(2025, 3, 10), QTime(9, 0), QTimeZone::utc()); };
        services.zone = QTimeZone::utc();
        timeline = std::make_unique<TimelineController>(*world.note, port, world.settings, services);
        window = std::make_unique<QWidget>();
        presenter = new SidebarPresenter(*timeline, themes, window.get());
        auto runner = std::make_unique<ManualBackgroundRunner>();
        manual = runner.get();
        presenter->setRunner(std::move(runner));
    }

    ~SidebarPresenterTest() override
    {
        window.reset();
        timeline.reset();
    }

    // A saved change: the timeline reacts one turn later, the reading starts the turn after.
    void change(const QString &content)
    {
        world.note->setContent(content);
        runEventLoopTurn();
        runEventLoopTurn();
    }

    // What the sidebar would show for `content` without a filter.
    SidebarReading readingOf(const QString &content)
    {
        SidebarReadingInput input = timeline->sidebarReadingInput();
        input.content = content;
        input.filter.reset();
        return SidebarReading::read(input);
    }

    SidebarReading shown() const
    {
        const JournalSidebar::Values &values = presenter->sidebar()->values();
        return SidebarReading{values.markers, values.tags, values.taskCount};
    }

    // Reads the text of the reading under way and hands the result back.
    void finishReading()
    {
        ASSERT_TRUE(manual->holdsRun());
        manual->complete();
        runEventLoopTurn();
    }

    NoteWorld world;
    FakeEditorPort port;
    ThemeService themes{world.settings};
    std::unique_ptr<TimelineController> timeline;
    std::unique_ptr<QWidget> window;
    SidebarPresenter *presenter = nullptr;
    ManualBackgroundRunner *manual = nullptr;
};

TEST_F(SidebarPresenterTest, TheFirstValuesAreThereAtOnceAndAChangeShowsWhenItsReadingEnds)
{
    EXPECT_EQ(shown(), readingOf(kFirst)) << "read before the sidebar is first shown";
    ASSERT_EQ(shown().tags, (QStringList{QStringLiteral("読書"), QStringLiteral("仕事")}));
    EXPECT_FALSE(presenter->isRefreshPending());

    change(changed(2));
    ASSERT_EQ(manual->started, 1);
    EXPECT_TRUE(presenter->isRefreshPending());
    EXPECT_EQ(shown(), readingOf(kFirst)) << "the values shown stay until the new ones come";

    finishReading();
    EXPECT_EQ(shown(), readingOf(changed(2)));
    EXPECT_TRUE(shown().tags.contains(QStringLiteral("tag2")));
    EXPECT_EQ(shown().taskCount, 3);
    EXPECT_EQ(presenter->sidebar()->taskChip()->text(), QStringLiteral("タスク (3)"));
    EXPECT_FALSE(presenter->isRefreshPending());
    EXPECT_EQ(manual->started, 1) << "nothing new to read";
}

TEST_F(SidebarPresenterTest, ChangesWhileAReadingRunsMakeOneMoreReadingOfTheNewestText)
{
    change(changed(1));
    ASSERT_EQ(manual->started, 1);
    change(changed(2));
    change(changed(3));
    EXPECT_EQ(manual->started, 1) << "one reading at a time";

    finishReading();
    EXPECT_EQ(shown(), readingOf(changed(1))) << "newer than what was shown, so it shows";
    ASSERT_EQ(manual->started, 2) << "one more reading for all the changes that came meanwhile";
    EXPECT_TRUE(presenter->isRefreshPending());

    finishReading();
    EXPECT_EQ(shown(), readingOf(changed(3)));
    EXPECT_EQ(manual->started, 2);
    EXPECT_FALSE(presenter->isRefreshPending());
}

TEST_F(SidebarPresenterTest, AReadingOfAnOlderTextEndingLastNeverOverwritesNewerValues)
{
    change(changed(1));
    ASSERT_EQ(manual->started, 1);
    change(changed(2));
    // Newer values arrive first: read here and now, as at start-up.
    presenter->refresh();
    ASSERT_EQ(shown(), readingOf(changed(2)));

    finishReading();
    EXPECT_EQ(shown(), readingOf(changed(2))) << "the late reading of the older text is dropped";
    EXPECT_EQ(manual->started, 1) << "the newest text is shown already";
    EXPECT_FALSE(presenter->isRefreshPending());
}

TEST_F(SidebarPresenterTest, FilterSelectionAndThemeShowAtOnceAndAReadingEndingLaterKeepsThem)
{
    const NarveloTheme before = presenter->sidebar()->values().theme;
    timeline->setFilter(SidebarFilter::tag(QStringLiteral("読書")));
    runEventLoopTurn();
    EXPECT_EQ(presenter->sidebar()->values().selectedTag, QStringLiteral("読書")) << "before the reading ends";
    ASSERT_EQ(manual->started, 1);

    timeline->toggleDarkMode();
    const NarveloTheme dark = themes.theme();
    ASSERT_NE(dark, before);
    EXPECT_EQ(presenter->sidebar()->values().theme, dark) << "the theme shows at once";

    finishReading();
    EXPECT_EQ(presenter->sidebar()->values().theme, dark);
    EXPECT_EQ(presenter->sidebar()->values().selectedTag, QStringLiteral("読書"));
    // The rail of a tag view comes from its sections.
    EXPECT_EQ(shown().markers, JournalLogic::noteMarkers(*timeline->filteredContent(), std::nullopt,
                                                         timeline->sidebarReadingInput().now, true, QTimeZone::utc()));
    EXPECT_EQ(shown().markers.size(), 1);

    timeline->setFilter(SidebarFilter::tasks());
    runEventLoopTurn();
    EXPECT_TRUE(presenter->sidebar()->values().isTasksSelected);
    EXPECT_EQ(presenter->sidebar()->values().selectedTag, std::nullopt);
}

TEST_F(SidebarPresenterTest, ClosingWhileAReadingRunsStopsItAndDropsItsResult)
{
    auto seen = std::make_shared<HeldSidebarRunner::Seen>();
    presenter->setRunner(std::make_unique<HeldSidebarRunner>(seen));
    change(changed(2));
    ASSERT_TRUE(seen->started.tryAcquire(1, 5000)) << "the reading runs on its thread";

    window.reset();
    // The reading was let go only by the teardown, which waited for it; told to stop
    // first, it reads nothing more (a stopped reading gives empty values), and its result
    // reaches nobody.
    EXPECT_EQ(seen->finished, 1);
    EXPECT_EQ(SidebarReading::read(timeline->sidebarReadingInput(), [] { return true; }), SidebarReading{});
    runEventLoopTurn();
    runEventLoopTurn();
}

// The first values may come from a reading started on a thread of its own while the window
// was being built; it is taken only when it read the note and filter as they are when the
// sidebar is made, else the note is read again.
TEST_F(SidebarPresenterTest, TheFirstValuesComeFromAReadingStartedAheadOnlyWhenItReadTheNoteAsItIs)
{
    struct Case
    {
        const char *name;
        // Changes the note or the filter between the reading's start and the sidebar.
        std::function<void()> meanwhile;
        // Whether the reading started ahead is taken.
        bool taken;
    };
    const QList<Case> cases = {
        {"nothing changed", [] {}, true},
        {"the note changed", [this] { world.note->setContent(changed(3)); }, false},
        {"a filter set", [this] { timeline->setFilter(SidebarFilter::tag(QStringLiteral("仕事"))); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        world.note->setContent(kFirst);
        timeline->setFilter(std::nullopt);
        runEventLoopTurn();
        auto ahead = std::make_unique<SidebarReadingAhead>(timeline->sidebarReadingInput());
        // Its twin, started at the same moment, tells whether the sidebar's was taken.
        SidebarReadingAhead twin(timeline->sidebarReadingInput());
        c.meanwhile();
        const std::optional<SidebarReading> twinTaken = twin.take(timeline->sidebarReadingInput());
        EXPECT_EQ(twinTaken.has_value(), c.taken);
        if (twinTaken) {
            EXPECT_EQ(*twinTaken, SidebarReading::read(timeline->sidebarReadingInput()));
        }
        QWidget other;
        auto *made = new SidebarPresenter(*timeline, themes, &other, std::move(ahead));
        const JournalSidebar::Values &values = made->sidebar()->values();
        EXPECT_EQ((SidebarReading{values.markers, values.tags, values.taskCount}),
                  SidebarReading::read(timeline->sidebarReadingInput()));
        EXPECT_EQ(made->refreshCount(), 1);
    }
}

} // namespace
