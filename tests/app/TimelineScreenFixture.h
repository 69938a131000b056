#pragma once

#include "AppTestSupport.h"

#include "app/EditorColumn.h"
#include "app/JournalTimelineScreen.h"
#include "app/SidebarPresenter.h"
#include "editor/Debouncer.h"
#include "editor/EditorCoordinator.h"
#include "editor/EditorHost.h"
#include "editor/NoteTextView.h"
#include "foundation/Clock.h"
#include "theme/ThemeService.h"

#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

// The timeline screen over a real note, with the editor's saves fired by hand.
class TimelineScreenTest : public ::testing::Test
{
protected:
    void open(const QString &content, QSize size = QSize(1000, 700))
    {
        world.note->setContent(content);
        world.store->save();
        runEventLoopTurn();
        themes = std::make_unique<ThemeService>(world.settings);
        TimelineController::Services services;
        services.generateId = [this] { return QStringLiteral("gen%1").arg(++generated, 5, 10, QLatin1Char('0')); };
        if (now.isValid())
            services.now = [this] { return now; };
        services.zone = QTimeZone::utc();
        EditorEnvironment environment;
        environment.clock = editorClock;
        if (editorClock)
            environment.makeSectionId = [this] { return QStringLiteral("ed%1").arg(++generated, 6, 10, QLatin1Char('0')); };
        waits.clear();
        environment.makeDebouncer = [this](int ms) {
            auto made = std::make_unique<ManualDebouncer>();
            waits.emplace_back(ms, made.get());
            return made;
        };
        screen = std::make_unique<JournalTimelineScreen>(*world.note, world.settings, *themes, services, environment);
        screen->resize(size);
        screen->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    }

    // A fresh screen over `content` showing the view `filter` picks, its editor on it.
    void openView(const QString &content, const std::optional<SidebarFilter> &filter)
    {
        screen.reset();
        open(content);
        timeline().setFilter(filter);
        runEventLoopTurn();
        ASSERT_EQ(column().editorViewId(), timeline().filterViewId());
    }

    void TearDown() override { screen.reset(); }

    // The editor's save after its usual pause, as if the pause ran out now: the newest wait of
    // that length, the one of the editor shown. Answers whether a save was waiting.
    bool firePause()
    {
        for (auto it = waits.rbegin(); it != waits.rend(); ++it) {
            if (it->first == EditorCoordinator::kSaveDelayMs)
                return it->second->fire();
        }
        return false;
    }

    TimelineController &timeline() { return screen->timeline(); }
    EditorColumn &column() { return screen->column(); }
    EditorHost *host() { return column().editorHost(); }
    QString shownText() { return host()->textView()->document()->toRawText(); }
    // Events run until the sidebar's reading of the note (on its worker thread) has ended
    // and its values are shown.
    bool waitForSidebar()
    {
        return QTest::qWaitFor([this] { return !screen->sidebarPresenter().isRefreshPending(); });
    }

    NoteWorld world;
    std::unique_ptr<ThemeService> themes;
    std::unique_ptr<JournalTimelineScreen> screen;
    int generated = 0;
    // The timeline's current time when valid; the real clock otherwise.
    QDateTime now;
    // The editor's clock when set (its dates of typed text), its new entries' ids then counted
    // as the timeline's are; the system clock and random ids otherwise.
    const Clock *editorClock = nullptr;
    // The waits the editors made, with their lengths in ms; those of an editor taken down
    // are stale.
    std::vector<std::pair<int, ManualDebouncer *>> waits;
};
