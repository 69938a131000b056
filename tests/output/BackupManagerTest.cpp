#include "output/BackupManager.h"

#include "OutputFixture.h"
#include "foundation/AtomicFile.h"
#include "output/BackupEngine.h"
#include "output/OutputTexts.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <memory>

namespace {

using TestSupport::readAll;
using TestSupport::writeAll;

class BackupManagerTest : public ::testing::Test
{
protected:
    void TearDown() override { AtomicFile::setFaultInjector(nullptr); }

    std::unique_ptr<BackupManager> makeManager()
    {
        auto manager = std::make_unique<BackupManager>(fixture.environment());
        manager->setChooser(&chooser);
        return manager;
    }

    QStringList backups(const QString &folder) const { return BackupEngine::backupFiles(folder); }
    QByteArray newest(const QString &folder) const { return readAll(folder + '/' + backups(folder).last()); }
    // The one item in the folder that is not a backup: the preparation's temporary.
    QByteArray prepared(const QString &folder) const
    {
        QStringList others = OutputTest::entries(folder);
        for (const QString &backup : backups(folder))
            others.removeAll(backup);
        return others.size() == 1 ? readAll(folder + '/' + others.first()) : QByteArray("(none or several)");
    }

    // The pace's wait: the timer the manager made last, once a text had to wait for it.
    ManualOneShotTimer *paceTimer() const
    {
        ManualOneShotTimer *timer = fixture.timer();
        return timer && timer->delay() <= BackupManager::preparationPace ? timer : nullptr;
    }

    // A text the editor saves; notes when a pace wait begins, so advance() ends it in time.
    void change(BackupManager &manager, const QString &text)
    {
        const bool waited = paceTimer() && paceTimer()->isActive();
        manager.noteChanged(text);
        fixture.settle();
        if (!waited && paceTimer() && paceTimer()->isActive())
            paceEndsMs = fixture.clock.nowMs() + paceTimer()->delay().count();
    }
    // Moves the clock on as the event loop would: a pace wait that ends on the way fires at
    // its time.
    void advance(qint64 ms)
    {
        const qint64 until = fixture.clock.nowMs() + ms;
        if (paceTimer() && paceTimer()->isActive() && paceEndsMs <= until) {
            fixture.clock.setMs(paceEndsMs);
            paceTimer()->fire();
            fixture.settle();
        }
        fixture.clock.setMs(until);
    }
    // The editor saving while the user types: `count` texts 300 ms apart, after a first
    // backup and a quiet minute. Returns how many preparations the burst started.
    int typeBurst(BackupManager &manager, int count)
    {
        change(manager, "before the burst");
        EXPECT_EQ(backups(fixture.defaultFolder).size(), 1);
        fixture.clock.advanceMs(60000);
        const int runsBefore = fixture.runner()->started;
        for (int i = 0; i < count; ++i) {
            change(manager, burstText(i));
            if (i == 0) {
                EXPECT_EQ(prepared(fixture.defaultFolder), burstText(0)) << "after a quiet spell: at once";
            }
            if (i + 1 < count)
                advance(300);
        }
        EXPECT_EQ(backups(fixture.defaultFolder).size(), 1) << "the backup still waits";
        return fixture.runner()->started - runsBefore;
    }
    static QString burstText(int i) { return QStringLiteral("typed %1").arg(i); }

    OutputFixture fixture;
    FakeChooser chooser;
    const QString chosen = TestSupport::freshDir("chosen");
    qint64 paceEndsMs = 0;
};


TEST_F(BackupManagerTest, SwitchIsOnUnlessStoredOff)
{
    const struct
    {
        const char *stored; // nullptr: absent
        bool enabled;
    } rows[] = {{nullptr, true}, {"true", true}, {"yes please", true}, {"false", false}, {"0", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.stored ? row.stored : "absent");
        if (row.stored)
            fixture.settings.setValue("backup.enabled", QString::fromUtf8(row.stored));
        else
            fixture.settings.remove("backup.enabled");
        EXPECT_EQ(makeManager()->isEnabled(), row.enabled);
    }
}

TEST_F(BackupManagerTest, FirstChangeAtOnceThenSixtySecondsAfterTheLast)
{
    auto manager = makeManager();
    EXPECT_FALSE(manager->usesCustomDestination());
    EXPECT_EQ(manager->destinationDisplayPath(), "~/data/Backups");
    EXPECT_FALSE(manager->lastBackupDate().isValid());

    manager->noteChanged("one");
    EXPECT_TRUE(manager->isWriting());
    EXPECT_FALSE(QFileInfo::exists(fixture.defaultFolder)) << "written on the writer thread, not in the call";
    fixture.settle();
    EXPECT_EQ(backups(fixture.defaultFolder), QStringList{"Narvelo-20250301-170000.md"});
    EXPECT_EQ(manager->lastBackupDate(), QDateTime(QDate(2025, 3, 1), QTime(17, 0), fixture.zone));
    EXPECT_EQ(QFile::permissions(fixture.defaultFolder) & 0x0077, QFileDevice::Permissions());

    fixture.clock.advanceMs(5000);
    manager->noteChanged("two");
    manager->noteChanged("three");
    EXPECT_EQ(backups(fixture.defaultFolder).size(), 1);
    ASSERT_TRUE(manager->hasPendingWrite());
    EXPECT_EQ(fixture.timer()->delay(), std::chrono::milliseconds(60000));

    fixture.timer()->fire();
    fixture.settle();
    EXPECT_EQ(backups(fixture.defaultFolder).size(), 2);
    EXPECT_EQ(newest(fixture.defaultFolder), "three");
    EXPECT_EQ(manager->lastError(), "");
}

TEST_F(BackupManagerTest, SwitchDecidesWhatQuitWrites)
{
    auto manager = makeManager();
    manager->noteChanged("first");
    manager->noteChanged("pending at quit");
    manager->flushPendingBackup();
    EXPECT_EQ(newest(fixture.defaultFolder), "pending at quit");

    manager->noteChanged("dropped");
    manager->setEnabled(false);
    EXPECT_FALSE(manager->hasPendingWrite());
    manager->flushPendingBackup();
    EXPECT_EQ(newest(fixture.defaultFolder), "pending at quit");

    manager->noteChanged("switched off"); // off: not even scheduled
    EXPECT_FALSE(manager->hasPendingWrite());
    manager->setEnabled(true); // on: waits, does not back up at once
    EXPECT_TRUE(manager->hasPendingWrite());
    EXPECT_EQ(backups(fixture.defaultFolder).size(), 2);
}

TEST_F(BackupManagerTest, ChoosingAndResettingBackUpAtOnceEvenWhenOff)
{
    auto manager = makeManager();
    manager->setEnabled(false);
    manager->noteChanged("text");
    EXPECT_FALSE(QFileInfo::exists(fixture.defaultFolder));

    chooser.folder = chosen;
    manager->chooseDestination();
    fixture.settle();
    ASSERT_EQ(chooser.requests.size(), 1);
    EXPECT_EQ(chooser.requests[0].acceptLabel, QString::fromUtf8("バックアップ先に設定"));
    EXPECT_EQ(chooser.requests[0].message, QString::fromUtf8("自動バックアップの保存先フォルダを選択してください"));
    EXPECT_TRUE(manager->usesCustomDestination());
    EXPECT_EQ(newest(chosen), "text");
    EXPECT_TRUE(manager->lastBackupDate().isValid());

    manager->resetDestination();
    fixture.settle();
    EXPECT_FALSE(manager->usesCustomDestination());
    EXPECT_FALSE(fixture.settings.contains("backup.bookmark"));
    EXPECT_EQ(newest(fixture.defaultFolder), "text");
    EXPECT_EQ(backups(chosen).size(), 1);

    chooser.folder = fixture.root + "/vanished-before-use";
    manager->chooseDestination();
    EXPECT_TRUE(manager->lastError().startsWith(QString::fromUtf8("保存先を設定できませんでした: ")));
    EXPECT_FALSE(manager->usesCustomDestination());
}

TEST_F(BackupManagerTest, UnusableChosenFolderFallsBackToTheDefaultWithAWarning)
{
    const QString trashed = fixture.root + "/.local/share/Trash/files/chosen";
    const struct
    {
        const char *name;
        std::function<void()> breakFolder;
        QString warning;
    } rows[] = {
        {"read-only", [&] { fixture.readOnly << QFileInfo(chosen).canonicalFilePath(); }, OutputTexts::backupNoAccess()},
        {"in the trash",
         [&] {
             QDir().mkpath(trashed);
             fixture.settings.setValue("backup.bookmark", trashed);
         },
         OutputTexts::backupInTrash()},
        {"unplugged", [&] { QDir(chosen).removeRecursively(); }, OutputTexts::backupUnresolved()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(fixture.defaultFolder).removeRecursively();
        QDir(trashed).removeRecursively();
        fixture.readOnly.clear();
        QDir().mkpath(chosen);
        auto manager = makeManager();
        manager->setEnabled(false);
        manager->noteChanged("first");
        chooser.folder = chosen;
        manager->chooseDestination();
        fixture.settle();
        ASSERT_EQ(newest(chosen), "first");
        ASSERT_EQ(manager->destinationWarning(), "");
        row.breakFolder();

        ASSERT_TRUE(manager->backupNow("second"));
        EXPECT_EQ(manager->destinationWarning(), row.warning);
        EXPECT_EQ(newest(fixture.defaultFolder), "second");
        EXPECT_EQ(manager->lastError(), "");
        EXPECT_EQ(manager->revealDestination(), fixture.defaultFolder);
        if (QFileInfo::exists(chosen))
            EXPECT_EQ(newest(chosen), "first");
        else
            EXPECT_FALSE(QFileInfo::exists(chosen)); // never re-created
        EXPECT_TRUE(OutputTest::entries(trashed).isEmpty());
    }
}

TEST_F(BackupManagerTest, DiskFullSetsTheErrorUntilTheNextSuccess)
{
    auto manager = makeManager();
    manager->noteChanged("kept");
    fixture.settle();
    AtomicFile::setFaultInjector([](AtomicFile::Step step) { return step != AtomicFile::Step::Sync; });
    EXPECT_FALSE(manager->backupNow("not yet saved"));
    AtomicFile::setFaultInjector(nullptr);
    EXPECT_FALSE(manager->lastError().isEmpty());
    EXPECT_EQ(backups(fixture.defaultFolder).size(), 1);
    EXPECT_EQ(newest(fixture.defaultFolder), "kept");

    fixture.clock.advanceMs(1000);
    EXPECT_TRUE(manager->backupNow());
    EXPECT_EQ(manager->lastError(), "");
    EXPECT_EQ(newest(fixture.defaultFolder), "not yet saved");
    EXPECT_TRUE(manager->backupNow()); // identical: safe already, nothing written
    EXPECT_EQ(backups(fixture.defaultFolder).size(), 2);
}

// A caller about to rewrite the note needs the backup of exactly that text on disk when the
// call returns, also while another backup is still being written.
TEST_F(BackupManagerTest, BackupOfAGivenTextIsOnDiskWhenTheCallReturns)
{
    auto manager = makeManager();
    manager->noteChanged("first");
    ASSERT_TRUE(manager->isWriting());
    EXPECT_TRUE(manager->backupNow("before the rewrite"));
    EXPECT_FALSE(manager->isWriting());
    EXPECT_EQ(backups(fixture.defaultFolder).size(), 2);
    EXPECT_EQ(newest(fixture.defaultFolder), "before the rewrite");
}

// A backup into the default folder still under way when another folder is chosen must not
// leave its date on show: the chosen folder's own backup (here: nothing to write, its newest
// already holds the text) decides.
TEST_F(BackupManagerTest, ARunIntoTheEarlierFolderDoesNotShowAfterAFolderChange)
{
    writeAll(chosen + "/Narvelo-20200101-000000.md", "same");
    auto manager = makeManager();
    manager->noteChanged("same");
    ASSERT_TRUE(manager->isWriting());
    chooser.folder = chosen;
    manager->chooseDestination();
    fixture.settle();
    EXPECT_EQ(backups(fixture.defaultFolder).size(), 1);
    EXPECT_EQ(backups(chosen).size(), 1);
    EXPECT_EQ(manager->lastBackupDate(), QDateTime(QDate(2020, 1, 1), QTime(0, 0), fixture.zone));
    EXPECT_EQ(manager->lastError(), "");
}

TEST_F(BackupManagerTest, NoTextMeansNoBackupAndNoFolder)
{
    auto manager = makeManager();
    EXPECT_FALSE(manager->backupNow());
    manager->noteChanged("");
    EXPECT_FALSE(manager->backupNow());
    EXPECT_FALSE(QFileInfo::exists(fixture.defaultFolder));
    EXPECT_EQ(manager->revealDestination(), fixture.defaultFolder); // revealing creates it
    EXPECT_TRUE(QFileInfo(fixture.defaultFolder).isDir());
}

TEST_F(BackupManagerTest, RelaunchReadsTheNewestStamp)
{
    QDir().mkpath(fixture.defaultFolder);
    writeAll(fixture.defaultFolder + "/Narvelo-20250301-120000.md", "earlier");
    writeAll(fixture.defaultFolder + "/Narvelo-２０２６０１０１-000000.md", "not a backup");
    auto manager = makeManager();
    EXPECT_EQ(manager->lastBackupDate(), QDateTime(QDate(2025, 3, 1), QTime(12, 0), fixture.zone));
    manager->noteChanged("later"); // a backup exists: wait for the debounce
    EXPECT_TRUE(manager->hasPendingWrite());
    EXPECT_EQ(backups(fixture.defaultFolder).size(), 1);
}

// A change waiting for its 60 seconds is prepared while the user pauses, so the backup at
// quit writes nothing (every write step refused there) and still holds the last text; a
// later change is prepared again in the earlier one's place, and no preparation is left in
// the folder at quit, whether a backup took it or none was due.
TEST_F(BackupManagerTest, APausedChangeIsPreparedSoQuitWritesNothing)
{
    auto manager = makeManager();
    manager->noteChanged("first");
    fixture.settle();
    ASSERT_EQ(backups(fixture.defaultFolder).size(), 1);

    fixture.clock.advanceMs(5000);
    manager->noteChanged("second");
    fixture.settle();
    fixture.clock.advanceMs(BackupManager::preparationPace.count());
    manager->noteChanged("third");
    fixture.settle();
    EXPECT_TRUE(manager->hasPendingWrite());
    EXPECT_EQ(backups(fixture.defaultFolder).size(), 1);
    EXPECT_EQ(OutputTest::entries(fixture.defaultFolder).size(), 2) << "one preparation at a time";

    AtomicFile::setFaultInjector([](AtomicFile::Step step) { return step == AtomicFile::Step::Rename; });
    manager->flushPendingBackup();
    AtomicFile::setFaultInjector(nullptr);
    EXPECT_EQ(manager->lastError(), "");
    EXPECT_EQ(backups(fixture.defaultFolder).size(), 2);
    EXPECT_EQ(newest(fixture.defaultFolder), "third");
    EXPECT_EQ(OutputTest::entries(fixture.defaultFolder).size(), 2);

    // Prepared, then the switch turned off: nothing is due at quit and nothing is left.
    fixture.clock.advanceMs(BackupManager::preparationPace.count());
    manager->noteChanged("fourth");
    fixture.settle();
    manager->setEnabled(false);
    manager->flushPendingBackup();
    EXPECT_EQ(OutputTest::entries(fixture.defaultFolder), backups(fixture.defaultFolder));
    EXPECT_EQ(newest(fixture.defaultFolder), "third");
}

// A change made while its preparation is still being written is what the backup holds.
TEST_F(BackupManagerTest, AChangeDuringThePreparationIsWhatIsBackedUp)
{
    auto manager = makeManager();
    manager->noteChanged("first");
    fixture.settle();
    fixture.clock.advanceMs(5000);
    manager->noteChanged("prepared");
    ASSERT_TRUE(manager->isWriting());
    manager->noteChanged("typed during the preparation");
    manager->flushPendingBackup();
    EXPECT_EQ(newest(fixture.defaultFolder), "typed during the preparation");
    EXPECT_EQ(OutputTest::entries(fixture.defaultFolder), backups(fixture.defaultFolder));
}

// A change that comes while the writer is busy (preparing the text before it, or writing
// the first backup) is prepared in its turn: when that run is done, or, within the pace of
// the preparation before, when the pace's wait ends; so the quit still only renames.
TEST_F(BackupManagerTest, AChangeWhileTheWriterIsBusyIsPreparedInItsTurn)
{
    auto manager = makeManager();
    manager->noteChanged("first");
    manager->noteChanged("while the first backup is written");
    fixture.settle();
    ASSERT_EQ(backups(fixture.defaultFolder).size(), 1);
    EXPECT_EQ(OutputTest::entries(fixture.defaultFolder).size(), 2) << "prepared after the first backup";

    fixture.clock.advanceMs(BackupManager::preparationPace.count());
    manager->noteChanged("prepared");
    ASSERT_TRUE(manager->isWriting());
    manager->noteChanged("while it is prepared");
    fixture.settle();
    ManualOneShotTimer *pace = paceTimer();
    ASSERT_TRUE(pace && pace->isActive()) << "within the pace: waits";
    fixture.clock.advanceMs(pace->delay().count());
    pace->fire();
    fixture.settle();
    AtomicFile::setFaultInjector([](AtomicFile::Step step) { return step == AtomicFile::Step::Rename; });
    manager->flushPendingBackup();
    AtomicFile::setFaultInjector(nullptr);
    EXPECT_EQ(manager->lastError(), "");
    EXPECT_EQ(newest(fixture.defaultFolder), "while it is prepared");
    EXPECT_EQ(OutputTest::entries(fixture.defaultFolder), backups(fixture.defaultFolder));
}

// Saves every few hundred milliseconds while the user types must not write and sync the
// whole note each time: one preparation at the burst's start, then at most one per pace,
// and the burst's last text is prepared when the pace's wait after it ends, so a quit then
// only renames.
TEST_F(BackupManagerTest, TypingPreparesAtMostOncePerPaceAndTheLastTextAfterIt)
{
    auto manager = makeManager();
    const int count = 50; // 14.7 seconds of saves
    const int preparations = typeBurst(*manager, count);
    EXPECT_LE(preparations, 2) << "one at the start, one when the pace has passed";
    EXPECT_NE(prepared(fixture.defaultFolder), burstText(count - 1)) << "the last text waits for the pace";

    advance(BackupManager::preparationPace.count());
    EXPECT_EQ(fixture.runner()->started, 1 + preparations + 1) << "one more preparation, for the last text";
    EXPECT_EQ(prepared(fixture.defaultFolder), burstText(count - 1));

    AtomicFile::setFaultInjector([](AtomicFile::Step step) { return step == AtomicFile::Step::Rename; });
    manager->flushPendingBackup();
    AtomicFile::setFaultInjector(nullptr);
    EXPECT_EQ(manager->lastError(), "");
    EXPECT_EQ(newest(fixture.defaultFolder), burstText(count - 1));
    EXPECT_EQ(OutputTest::entries(fixture.defaultFolder), backups(fixture.defaultFolder));
}

// A quit right after the burst finds the prepared text stale: it writes the latest text
// the usual way, and leaves no preparation behind.
TEST_F(BackupManagerTest, AQuitRightAfterTypingWritesTheLatestText)
{
    auto manager = makeManager();
    const int count = 50;
    typeBurst(*manager, count);
    manager->flushPendingBackup();
    EXPECT_EQ(manager->lastError(), "");
    EXPECT_EQ(backups(fixture.defaultFolder).size(), 2);
    EXPECT_EQ(newest(fixture.defaultFolder), burstText(count - 1));
    EXPECT_EQ(OutputTest::entries(fixture.defaultFolder), backups(fixture.defaultFolder));
    EXPECT_FALSE(paceTimer() && paceTimer()->isActive()) << "nothing is prepared after the quit";
}

} // namespace
