/*
 * Drives the backup tab of the settings window inside a SettingsWorld. The fixture stores the
 * backup switch as off, builds a BackupManager and hands it a note. Tests click widgets by object
 * name and check the path label, badges, status caption, settings and the number of .md files in a
 * folder. The one-shot timer read right after the manager is built lets a test fire the delayed
 * backup by hand, and settle waits for the writer thread.
 */
#include "SettingsWorld.h"

#include "output/OutputTexts.h"
#include "settings/ElidedLabel.h"
#include "settings/NoticeLabel.h"
#include "settings/SettingsCaption.h"
#include "settings/SwitchToggle.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QString kNote = QStringLiteral("# 今日\n本文");

class BackupSettingsTabTest : public ::testing::Test
{
protected:
    BackupSettingsTabTest()
    {
        // Off, so handing in the note does not back it up by itself.
        world.settings.setValue(QStringLiteral("backup.enabled"), false);
        world.backups = std::make_unique<BackupManager>(world.environment());
        // Read right after the manager is built; a later test fires it by hand to show that a
        // waiting backup is dropped once switched off.
        backupTimer = world.timer();
        world.backups->noteChanged(kNote);
        world.open(SettingsWindow::backupTab);
    }

    QString status() const { return world.find<SettingsCaption>(QStringLiteral("backup.status"))->text(); }
    QString path() const { return world.find<ElidedLabel>(QStringLiteral("backup.path"))->fullText(); }
    bool shown(const char *name) const
    {
        return world.find(QString::fromLatin1(name))->isVisibleTo(world.window.get());
    }
    SwitchToggle &toggle() const { return *world.find<SwitchToggle>(QStringLiteral("backup.enabled")); }
    // Counts only .md files directly in the folder; each backup in these tests adds one.
    int backupFiles(const QString &folder) const
    {
        return int(QDir(folder).entryList({QStringLiteral("*.md")}, QDir::Files).size());
    }

    SettingsWorld world;
    ManualOneShotTimer *backupTimer = nullptr;
};

TEST_F(BackupSettingsTabTest, ShowsTheDefaultFolderAndNoBackupYet)
{
    // Paths under world.root are shown with ~, so the default folder reads ~/data/Backups.
    EXPECT_EQ(path(), QStringLiteral("~/data/Backups"));
    EXPECT_TRUE(shown("backup.defaultBadge"));
    EXPECT_FALSE(shown("backup.reset"));
    EXPECT_TRUE(shown("backup.change"));
    EXPECT_TRUE(shown("backup.reveal"));
    EXPECT_EQ(status(), QStringLiteral("まだバックアップはありません"));
    EXPECT_FALSE(shown("backup.warning"));
    EXPECT_FALSE(shown("backup.error"));
    EXPECT_FALSE(toggle().isChecked());
}

TEST_F(BackupSettingsTabTest, BackupNowWritesAFileAndShowsItsMinute)
{
    world.click(QStringLiteral("backup.now"));
    EXPECT_EQ(backupFiles(world.defaultFolder), 1);
    // The pattern checks the caption's shape. The exact text is then compared with lastBackupDate
    // in local time, cut to the minute.
    static const QRegularExpression minute(QStringLiteral("^最終: \\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}$"));
    EXPECT_TRUE(minute.match(status()).hasMatch()) << status().toStdString();
    EXPECT_EQ(status(), QStringLiteral("最終: ") +
                            world.backups->lastBackupDate().toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm")));
}

TEST_F(BackupSettingsTabTest, TheSwitchStoresAndSwitchingOffStopsAWaitingBackup)
{
    world.click(QStringLiteral("backup.now"));
    const QString before = status();

    // Switching on leaves a pending write instead of writing, so the status keeps the earlier
    // minute.
    world.click(QStringLiteral("backup.enabled"));
    EXPECT_TRUE(world.settings.boolean(QStringLiteral("backup.enabled"), false));
    EXPECT_TRUE(toggle().isChecked());
    EXPECT_EQ(status(), before) << "switching on waits; it does not back up at once";
    EXPECT_TRUE(world.backups->hasPendingWrite());

    // A new note text makes a backup due before the switch goes off. Firing the timer by hand
    // afterwards must still write nothing, leaving only the one file from Backup now.
    world.backups->noteChanged(kNote + QStringLiteral("\n追記"));
    world.click(QStringLiteral("backup.enabled"));
    EXPECT_FALSE(world.settings.boolean(QStringLiteral("backup.enabled"), true));
    EXPECT_FALSE(toggle().isChecked());
    EXPECT_FALSE(world.backups->hasPendingWrite());
    ASSERT_TRUE(backupTimer);
    backupTimer->fire();
    world.settle();
    EXPECT_EQ(backupFiles(world.defaultFolder), 1) << "no backup after switching off";
}

TEST_F(BackupSettingsTabTest, AChosenFolderReplacesTheBadgeByTheResetButton)
{
    const QString chosen = world.root + QStringLiteral("/Chosen");
    QDir().mkpath(chosen);
    world.chooser.folder = chosen;
    world.click(QStringLiteral("backup.change"));
    world.settle(); // the backup is written on the writer thread
    EXPECT_EQ(path(), QStringLiteral("~/Chosen"));
    EXPECT_FALSE(shown("backup.defaultBadge"));
    EXPECT_TRUE(shown("backup.reset"));
    EXPECT_EQ(backupFiles(chosen), 1) << "choosing backs up into the folder at once";

    world.click(QStringLiteral("backup.reveal"));
    EXPECT_EQ(world.revealed, QStringList{QDir(chosen).canonicalPath()});
    EXPECT_FALSE(shown("backup.revealError"));
    // With fileManagerStarts false the reveal fails and the error notice appears; it is set back
    // to true before the reset.
    world.fileManagerStarts = false;
    world.click(QStringLiteral("backup.reveal"));
    EXPECT_TRUE(shown("backup.revealError")) << "no file manager could be started: said";
    world.fileManagerStarts = true;

    world.click(QStringLiteral("backup.reset"));
    EXPECT_EQ(path(), QStringLiteral("~/data/Backups"));
    EXPECT_TRUE(shown("backup.defaultBadge"));
    EXPECT_FALSE(shown("backup.reset"));
}

TEST_F(BackupSettingsTabTest, AVanishedFolderShowsTheOrangeWarning)
{
    const QString chosen = world.root + QStringLiteral("/Stick");
    QDir().mkpath(chosen);
    world.chooser.folder = chosen;
    world.click(QStringLiteral("backup.change"));
    // The chosen folder is deleted before Backup now is clicked, so the click finds it gone.
    ASSERT_TRUE(QDir(chosen).removeRecursively());

    world.click(QStringLiteral("backup.now"));
    EXPECT_TRUE(shown("backup.warning"));
    EXPECT_EQ(world.find<NoticeLabel>(QStringLiteral("backup.warning"))->message(), OutputTexts::backupUnresolved());
    EXPECT_EQ(path(), QStringLiteral("~/Stick")) << "the chosen folder is still the one shown";
    EXPECT_EQ(backupFiles(world.defaultFolder), 1) << "the backup went to the default folder";
    EXPECT_FALSE(QDir(chosen).exists()) << "a vanished folder is never re-created";
}

TEST_F(BackupSettingsTabTest, CaptionNamesTheRetentionCount)
{
    bool found = false;
    // Searches every SettingsCaption in the window for the exact caption text, which carries the
    // retention count of 50.
    for (SettingsCaption *caption : world.window->findChildren<SettingsCaption *>()) {
        if (caption->text() == QStringLiteral("内容の変更から約 1 分後にノート全文（Markdown）を自動保存します。最新 50 "
                                               "世代を保持し、古いものから自動削除します。"))
            found = true;
    }
    EXPECT_TRUE(found);
}

} // namespace
