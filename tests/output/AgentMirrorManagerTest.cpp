/*
 * Tests the agent mirror manager against a fixture that supplies settings, a fake folder chooser,
 * manual timers and a writer whose queued work lands only when fixture.settle() runs. Each test
 * builds a manager with makeManager or enabledManager and feeds it note text through noteChanged.
 * It then drives writes by settling, firing the debounce timer, or calling mirrorNow or
 * flushPendingMirror. Finally it checks note.md in the chosen folder, the stored settings, and the
 * manager's warning and error strings.
 */
#include "output/AgentMirrorManager.h"

#include "OutputFixture.h"
#include "foundation/AtomicFile.h"
#include "output/AgentMirrorEngine.h"
#include "output/OutputTexts.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

namespace {

using TestSupport::readAll;
using TestSupport::writeAll;

class AgentMirrorManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { QDir().mkpath(folder); }
    // Clearing the injector here keeps an injected write failure out of later tests, even when a
    // failed assertion ends a test before its own reset.
    void TearDown() override { AtomicFile::setFaultInjector(nullptr); }

    std::unique_ptr<AgentMirrorManager> makeManager()
    {
        auto manager = std::make_unique<AgentMirrorManager>(fixture.environment());
        // The chooser has to be attached before any call that may ask for a folder;
        // setEnabled(true) without a destination asks it too.
        manager->setChooser(&chooser);
        return manager;
    }

    // A manager whose folder was chosen (while the switch was off) and then switched on.
    std::unique_ptr<AgentMirrorManager> enabledManager()
    {
        auto manager = makeManager();
        chooser.folder = folder;
        manager->chooseDestination(false);
        // The folder is chosen first, so switching on finds a destination and does not ask the
        // chooser again.
        manager->setEnabled(true);
        return manager;
    }

    QString note() const { return readAll(folder + "/note.md"); }
    // The default of false makes an absent key read as off.
    bool enabledSetting() const { return fixture.settings.boolean("agentMirror.enabled", false); }

    OutputFixture fixture;
    FakeChooser chooser;
    // This is built from fixture.root, so it must stay declared after fixture, or it would read an
    // unconstructed member.
    const QString folder = fixture.root + "/agents"; // inside the fixture's home folder
};

TEST_F(AgentMirrorManagerTest, StartsEmptyAndOff)
{
    auto manager = makeManager();
    EXPECT_FALSE(manager->isEnabled());
    EXPECT_FALSE(manager->hasDestination());
    EXPECT_EQ(manager->destinationDisplayPath(), "");
    EXPECT_FALSE(manager->lastMirrorDate().isValid());
    manager->noteChanged("text");
    manager->mirrorNow(); // no folder: nothing happens, no warning
    // Settling lets any queued write finish before the test checks that no warning or error
    // appeared.
    fixture.settle();
    EXPECT_EQ(manager->destinationWarning(), "");
    EXPECT_EQ(manager->lastError(), "");
}

TEST_F(AgentMirrorManagerTest, CancellingStoresNothing)
{
    // A foreign note.md makes the second choice ask before overwriting, and proves that no cancel
    // path touches it.
    writeAll(folder + "/note.md", "someone else's note");
    auto manager = makeManager();
    manager->noteChanged("text");

    chooser.folder.clear(); // the folder dialog is cancelled
    manager->chooseDestination(false);
    ASSERT_EQ(chooser.requests.size(), 1);
    EXPECT_EQ(chooser.requests[0].acceptLabel, OutputTexts::mirrorFolderAccept());
    EXPECT_EQ(chooser.requests[0].message, OutputTexts::mirrorFolderMessage());

    chooser.folder = folder; // the overwrite warning is answered "キャンセル"
    chooser.accept = false;
    manager->chooseDestination(true);
    ASSERT_EQ(chooser.confirmations.size(), 1);
    const Confirmation &asked = chooser.confirmations[0];
    EXPECT_EQ(asked.message, QString::fromUtf8("既存のファイルを上書きします"));
    // Only a part of the informative text is checked.
    EXPECT_TRUE(asked.informativeText.contains(QString::fromUtf8("には note.md が既に")));
    EXPECT_EQ(asked.acceptLabel, QString::fromUtf8("上書きして設定"));
    EXPECT_EQ(asked.rejectLabel, QString::fromUtf8("キャンセル"));

    // The spy is created after both earlier choices, so it counts only what setEnabled emits: a
    // single false, though the switch was never on.
    QSignalSpy switchSpy(manager.get(), &OutputManager::enabledChanged);
    chooser.folder.clear();
    manager->setEnabled(true); // no folder yet: asks for one, the user cancels
    ASSERT_EQ(switchSpy.count(), 1);
    EXPECT_FALSE(switchSpy.at(0).at(0).toBool());

    EXPECT_FALSE(fixture.settings.contains("agentMirror.bookmark"));
    EXPECT_FALSE(fixture.settings.contains("agentMirror.enabled"));
    EXPECT_FALSE(manager->hasDestination());
    EXPECT_EQ(OutputTest::entries(folder), QStringList{"note.md"});
    EXPECT_EQ(note(), "someone else's note");
}

TEST_F(AgentMirrorManagerTest, ChoosingWritesAtOnceAndKeepsTheSwitch)
{
    auto manager = makeManager();
    manager->noteChanged("first text"); // switch off: nothing written
    chooser.folder = folder;
    manager->chooseDestination(false);
    EXPECT_FALSE(QFileInfo::exists(folder + "/note.md")) << "written on the writer thread, not in the call";
    fixture.settle();

    EXPECT_TRUE(chooser.confirmations.isEmpty());
    EXPECT_FALSE(manager->isEnabled());
    EXPECT_TRUE(manager->hasDestination());
    EXPECT_EQ(manager->chosenPath(), folder);
    EXPECT_TRUE(manager->destinationDisplayPath().startsWith("~/"));
    EXPECT_EQ(note(), "first text");
    // The date becomes valid once the write completes.
    EXPECT_TRUE(manager->lastMirrorDate().isValid());

    // The same folder again is already a mirror: no warning box, nothing rewritten.
    OutputTest::makeOld(folder + "/note.md");
    manager->chooseDestination(false);
    fixture.settle();
    EXPECT_TRUE(chooser.confirmations.isEmpty());
    EXPECT_EQ(OutputTest::modified(folder + "/note.md"), OutputTest::oldTime());
    EXPECT_EQ(manager->lastMirrorDate().toUTC(), OutputTest::oldTime());

    // A new manager (the next launch) finds the folder and its note.
    auto relaunched = makeManager();
    // The relaunched manager finds the destination through the bookmark kept in fixture.settings.
    EXPECT_TRUE(relaunched->hasDestination());
    EXPECT_EQ(relaunched->lastMirrorDate().toUTC(), OutputTest::oldTime());
}

TEST_F(AgentMirrorManagerTest, FirstChangeAtOnceThenTwoSecondsAfterTheLast)
{
    auto manager = makeManager();
    chooser.folder = folder;
    manager->setEnabled(true); // asks for the folder, then switches on
    EXPECT_TRUE(manager->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(folder + "/note.md")); // no text known yet

    manager->noteChanged("one");
    EXPECT_TRUE(manager->isWriting());
    EXPECT_FALSE(QFileInfo::exists(folder + "/note.md")) << "written on the writer thread, not in the call";
    fixture.settle();
    // "two" and "three" then fall within the debounce: the timer is restarted and only the latest
    // text is written when it fires.
    EXPECT_EQ(note(), "one"); // the folder held no note.md: written at once
    EXPECT_FALSE(manager->hasPendingWrite());

    manager->noteChanged("two");
    manager->noteChanged("three");
    EXPECT_EQ(note(), "one");
    ASSERT_TRUE(manager->hasPendingWrite());
    // fixture.timer() is the timer the manager made last.
    EXPECT_EQ(fixture.timer()->delay(), AgentMirrorManager::debounce);
    EXPECT_EQ(AgentMirrorManager::debounce, std::chrono::milliseconds(2000));

    fixture.timer()->fire();
    fixture.settle();
    EXPECT_EQ(note(), "three");
    EXPECT_FALSE(manager->hasPendingWrite());
}

TEST_F(AgentMirrorManagerTest, QuitFlushesOnlyAPendingWriteWithTheSwitchOn)
{
    auto manager = enabledManager();
    manager->noteChanged("saved");
    manager->noteChanged("typed just before quitting");
    // The flush writes within the call; no settle comes before the check.
    manager->flushPendingMirror();
    EXPECT_EQ(note(), "typed just before quitting");

    OutputTest::makeOld(folder + "/note.md");
    manager->flushPendingMirror(); // nothing pending: nothing written
    EXPECT_EQ(OutputTest::modified(folder + "/note.md"), OutputTest::oldTime());

    manager->noteChanged("after switching off");
    // Switching off drops the pending write and stores false, so the later flush has nothing to
    // write.
    manager->setEnabled(false);
    EXPECT_FALSE(manager->hasPendingWrite());
    manager->flushPendingMirror();
    EXPECT_EQ(note(), "typed just before quitting");
    EXPECT_FALSE(enabledSetting());
}

TEST_F(AgentMirrorManagerTest, EmptyTextIsNeverMirrored)
{
    auto manager = enabledManager();
    // Neither a change to empty text nor an explicit mirror creates any file or error.
    manager->noteChanged("");
    manager->mirrorNow();
    EXPECT_TRUE(OutputTest::entries(folder).isEmpty());
    EXPECT_EQ(manager->lastError(), "");
}

TEST_F(AgentMirrorManagerTest, DiskFullSetsTheErrorUntilTheNextSuccess)
{
    auto manager = enabledManager();
    manager->noteChanged("kept");
    fixture.settle();
    // The injector returns false only for Write, so only that step fails and the others go
    // through.
    AtomicFile::setFaultInjector([](AtomicFile::Step step) { return step != AtomicFile::Step::Write; });
    manager->noteChanged("lost for now");
    manager->mirrorNow();
    fixture.settle();
    AtomicFile::setFaultInjector(nullptr);
    EXPECT_TRUE(manager->lastError().contains("note.md"));
    EXPECT_EQ(note(), "kept");
    // The other two files are still written, and note.md keeps its earlier content with no
    // temporary left beside it.
    EXPECT_EQ(OutputTest::entries(folder), QStringList({"AGENTS.md", "CLAUDE.md", "note.md"}));

    // mirrorNow with no new change retries the last known text, and a success clears the error.
    manager->mirrorNow();
    fixture.settle();
    EXPECT_EQ(manager->lastError(), "");
    EXPECT_EQ(note(), "lost for now");
}

// Each row breaks a working folder one way. Afterwards a flush must set the row's warning without
// an error and leave revealDestination empty. It must also write nothing there: a deleted folder
// stays deleted, and a moved or read-only one keeps "before". Restoring the folder then clears the
// warning on the next mirror.
TEST_F(AgentMirrorManagerTest, UnusableFolderIsWarnedAboutAndNeverWritten)
{
    const QString trashed = fixture.root + "/.local/share/Trash/files/agents";
    const struct
    {
        const char *name;
        std::function<void()> breakFolder;
        QString warning;
        QString noteLeftAt; // empty: the folder is gone and must stay gone
    } rows[] = {
        {"moved to the trash",
         [&] {
             QDir().mkpath(fixture.root + "/.local/share/Trash/files");
             QDir().rename(folder, trashed);
             // The stored bookmark is pointed at the trashed path, as if it had followed the move.
             fixture.settings.setValue("agentMirror.bookmark", trashed);
         },
         OutputTexts::mirrorInTrash(), trashed},
        {"access lost", [&] { fixture.readOnly << QFileInfo(folder).canonicalFilePath(); },
         OutputTexts::mirrorNoAccess(), folder},
        {"drive unplugged", [&] { QDir(folder).removeRecursively(); }, OutputTexts::mirrorUnresolved(), QString()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts with no trashed copy, no read-only entries and a fresh folder, so one
        // row's damage cannot reach the next.
        QDir(trashed).removeRecursively();
        QDir(folder).removeRecursively();
        fixture.readOnly.clear();
        QDir().mkpath(folder);
        auto manager = enabledManager();
        manager->noteChanged("before");
        fixture.settle();
        ASSERT_EQ(note(), "before");
        row.breakFolder();

        manager->noteChanged("after");
        // Flushing makes the write attempt happen inside the call, so the warning can be checked
        // at once.
        manager->flushPendingMirror();
        EXPECT_EQ(manager->destinationWarning(), row.warning);
        EXPECT_EQ(manager->lastError(), "");
        EXPECT_EQ(manager->revealDestination(), "");
        if (row.noteLeftAt.isEmpty())
            EXPECT_FALSE(QFileInfo::exists(folder));
        else
            EXPECT_EQ(readAll(row.noteLeftAt + "/note.md"), "before");

        // A usable folder again clears the warning.
        QDir(trashed).removeRecursively();
        QDir().mkpath(folder);
        fixture.readOnly.clear();
        // The bookmark is set back to the folder because the trash row rewrote it.
        fixture.settings.setValue("agentMirror.bookmark", folder);
        manager->mirrorNow();
        fixture.settle();
        EXPECT_EQ(manager->destinationWarning(), "");
        EXPECT_EQ(note(), "after");
    }
}

} // namespace
