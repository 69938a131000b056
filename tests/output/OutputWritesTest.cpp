// The writes of the mirror and the backups happen on a writer thread of each manager: what
// that must keep of the managers' promises (order, quit, errors, destruction).

#include "OutputFixture.h"
#include "foundation/AtomicFile.h"
#include "output/AgentMirrorManager.h"
#include "output/BackupEngine.h"
#include "output/BackupManager.h"
#include "output/OutputTexts.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <semaphore>
#include <thread>

namespace {

using TestSupport::readAll;

// One manager kind, driven the same way: switched on, writing into `folder`.
struct Kind
{
    const char *name;
    std::function<void(AppSettings &, const QString &folder)> prepare;
    std::function<std::unique_ptr<OutputManager>(const OutputEnvironment &)> make;
    std::function<void(OutputManager &, const QString &)> change;
    std::function<void(OutputManager &)> flush;
    std::function<QByteArray(const QString &folder)> written; // the newest text there; empty: none
    QString unresolved;                                      // the warning for a vanished folder
};

AgentMirrorManager &asMirror(OutputManager &manager)
{
    return static_cast<AgentMirrorManager &>(manager);
}

BackupManager &asBackups(OutputManager &manager)
{
    return static_cast<BackupManager &>(manager);
}

const Kind &mirrorKind()
{
    static const Kind kind{
        "mirror",
        [](AppSettings &settings, const QString &folder) {
            settings.setValue("agentMirror.enabled", true);
            settings.setValue("agentMirror.bookmark", folder);
        },
        [](const OutputEnvironment &env) { return std::make_unique<AgentMirrorManager>(env); },
        [](OutputManager &m, const QString &text) { asMirror(m).noteChanged(text); },
        [](OutputManager &m) { asMirror(m).flushPendingMirror(); },
        [](const QString &folder) {
            const QString path = folder + "/note.md";
            return QFileInfo::exists(path) ? readAll(path) : QByteArray();
        },
        OutputTexts::mirrorUnresolved(),
    };
    return kind;
}

const Kind &backupKind()
{
    static const Kind kind{
        "backups",
        [](AppSettings &settings, const QString &folder) { settings.setValue("backup.bookmark", folder); },
        [](const OutputEnvironment &env) { return std::make_unique<BackupManager>(env); },
        [](OutputManager &m, const QString &text) { asBackups(m).noteChanged(text); },
        [](OutputManager &m) { asBackups(m).flushPendingBackup(); },
        [](const QString &folder) {
            const QStringList names = BackupEngine::backupFiles(folder);
            return names.isEmpty() ? QByteArray() : readAll(folder + '/' + names.last());
        },
        OutputTexts::backupUnresolved(),
    };
    return kind;
}

// The real writer thread, whose first run stops before it touches the disk until the test
// opens the gate (from another thread, while the window's thread waits).
struct Gate
{
    std::binary_semaphore entered{0};
    std::binary_semaphore open{0};

    // Opens the gate a moment from now, while the caller blocks.
    std::thread openSoon()
    {
        return std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            open.release();
        });
    }
};

class HeldThreadRunner final : public BackgroundRunner
{
public:
    explicit HeldThreadRunner(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}

    void start(Step work, Step finished) override
    {
        std::shared_ptr<Gate> gate = std::exchange(m_gate, nullptr);
        m_inner.start(
            [gate, work = std::move(work)] {
                if (gate) {
                    gate->entered.release();
                    gate->open.acquire();
                }
                work();
            },
            std::move(finished));
    }
    void wait() override { m_inner.wait(); }

private:
    ThreadBackgroundRunner m_inner;
    std::shared_ptr<Gate> m_gate;
};

class OutputWritesTest : public ::testing::Test
{
protected:
    void TearDown() override { AtomicFile::setFaultInjector(nullptr); }

    static std::vector<const Kind *> kinds() { return {&mirrorKind(), &backupKind()}; }

    std::unique_ptr<OutputManager> make(const Kind &kind, const QString &folder, OutputEnvironment env)
    {
        kind.prepare(fixture.settings, folder);
        return kind.make(env);
    }

    OutputEnvironment heldEnvironment(const std::shared_ptr<Gate> &gate)
    {
        OutputEnvironment env = fixture.environment();
        env.makeRunner = [gate] { return std::make_unique<HeldThreadRunner>(gate); };
        return env;
    }

    OutputFixture fixture;
};

// The runner finishes whatever it holds newest first: had a newer run started before an
// older one ended, the older text would land last. One run at a time, the waiting one
// replaced by a newer text, keeps the newest text on disk.
TEST_F(OutputWritesTest, AnOlderRunFinishingLateNeverWins)
{
    for (const Kind *kind : kinds()) {
        SCOPED_TRACE(kind->name);
        const QString folder = TestSupport::freshDir(kind->name);
        auto manager = make(*kind, folder, fixture.environment());
        kind->change(*manager, "A"); // the folder holds nothing yet: written at once
        EXPECT_TRUE(kind->written(folder).isEmpty()) << "nothing written on the window's thread";
        kind->change(*manager, "B");
        fixture.timer()->fire(); // waits behind A
        kind->change(*manager, "C");
        fixture.timer()->fire(); // takes B's place
        ManualOutputRunner &runner = *fixture.runner();
        EXPECT_EQ(runner.started, 1);

        while (runner.holdsRun())
            runner.completeNewest();
        EXPECT_EQ(kind->written(folder), "C");
        EXPECT_EQ(runner.started, 2) << "B was never written";
        EXPECT_FALSE(runner.overlapped);
        EXPECT_FALSE(manager->isWriting());
        EXPECT_EQ(manager->lastError(), "");
    }
}

TEST_F(OutputWritesTest, QuitWaitsForTheRunningWriteAndWritesTheLastText)
{
    for (const Kind *kind : kinds()) {
        SCOPED_TRACE(kind->name);
        const QString folder = TestSupport::freshDir(kind->name);
        auto gate = std::make_shared<Gate>();
        auto manager = make(*kind, folder, heldEnvironment(gate));
        kind->change(*manager, "first");
        gate->entered.acquire(); // the write of "first" is under way
        kind->change(*manager, "typed just before quitting");
        ASSERT_TRUE(manager->hasPendingWrite());

        std::thread opener = gate->openSoon();
        kind->flush(*manager);
        opener.join();
        EXPECT_FALSE(manager->isWriting());
        EXPECT_EQ(kind->written(folder), "typed just before quitting");
        EXPECT_EQ(manager->lastError(), "");
    }
}

TEST_F(OutputWritesTest, FailuresOnTheWriterThreadStillShowTheirErrorAndWarning)
{
    for (const Kind *kind : kinds()) {
        SCOPED_TRACE(kind->name);
        const QString folder = TestSupport::freshDir(kind->name);
        OutputEnvironment env = fixture.environment();
        env.makeRunner = nullptr; // the real writer thread
        auto manager = make(*kind, folder, env);
        kind->change(*manager, "first");
        manager->finishWrites();
        ASSERT_EQ(kind->written(folder), "first");

        AtomicFile::setFaultInjector([](AtomicFile::Step step) { return step != AtomicFile::Step::Rename; });
        kind->change(*manager, "refused by the disk");
        kind->flush(*manager);
        AtomicFile::setFaultInjector(nullptr);
        EXPECT_FALSE(manager->lastError().isEmpty());
        EXPECT_EQ(kind->written(folder), "first");

        QDir(folder).removeRecursively();
        TestSupport::writeAll(folder, "a file where the folder was");
        kind->change(*manager, "folder gone");
        kind->flush(*manager);
        EXPECT_EQ(manager->destinationWarning(), kind->unresolved);
        EXPECT_EQ(readAll(folder), "a file where the folder was");
    }
}

TEST_F(OutputWritesTest, DestroyingTheManagerDuringAWriteWaitsForIt)
{
    for (const Kind *kind : kinds()) {
        SCOPED_TRACE(kind->name);
        const QString folder = TestSupport::freshDir(kind->name);
        auto gate = std::make_shared<Gate>();
        auto manager = make(*kind, folder, heldEnvironment(gate));
        kind->change(*manager, "being written");
        gate->entered.acquire();

        std::thread opener = gate->openSoon();
        manager.reset();
        opener.join();
        QCoreApplication::processEvents(); // a result posted for the gone manager is dropped
        EXPECT_EQ(kind->written(folder), "being written");
        for (const QString &name : OutputTest::entries(folder))
            EXPECT_FALSE(name.startsWith('.')) << "temporary left behind: " << name.toStdString();
    }
}

// With the runner held by hand the same holds without threads: the running work is done
// when the manager is gone, and its result never reaches the destroyed manager.
TEST_F(OutputWritesTest, DestroyingTheManagerWithARunHeldDropsOnlyTheResult)
{
    for (const Kind *kind : kinds()) {
        SCOPED_TRACE(kind->name);
        const QString folder = TestSupport::freshDir(kind->name);
        auto manager = make(*kind, folder, fixture.environment());
        kind->change(*manager, "held");
        ASSERT_TRUE(fixture.runner()->holdsRun());
        manager.reset();
        EXPECT_EQ(fixture.runner(), nullptr);
        EXPECT_EQ(kind->written(folder), "held");
    }
}

} // namespace
