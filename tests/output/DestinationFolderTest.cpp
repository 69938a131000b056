/*
 * Checks DestinationFolder's pure rules (decide, isInTrash, displayPath) through tables of cases,
 * then drives real instances built on an OutputFixture to check storing, forgetting and using a
 * stored folder. Every table loop wraps its row in SCOPED_TRACE so a failure names the case.
 * Instances built by one fixture share the same stored value through its settings under the key
 * "test.bookmark".
 */
#include "output/DestinationFolder.h"

#include "OutputFixture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using Policy = DestinationFolder::Policy;
using Target = DestinationFolder::Target;

// Three distinct markers, so each expected warning in the tables tells which check fired; the same
// set goes to decide and to every constructed folder.
const DestinationFolder::Warnings kWarnings{"trash", "access", "unresolved"};

TEST(DestinationFolder, DecisionTableForBothPolicies)
{
    struct Row
    {
        const char *situation;
        bool stored, resolves, inTrash, accessible;
        Target mirrorTarget;
        const char *mirrorWarning; // nullptr: kept as it was
        Target backupTarget;
        const char *backupWarning;
    };
    // Mirror never falls back: every unusable case gives Nothing, while Backup gives Default with
    // the same warning. The trash row is refused even though it is accessible, so the trash check
    // does not depend on access. Only an empty store under Mirror keeps the earlier warning.
    const Row rows[] = {
        {"in trash", true, true, true, true, Target::Nothing, "trash", Target::Default, "trash"},
        {"usable", true, true, false, true, Target::Chosen, "", Target::Chosen, ""},
        {"no access", true, true, false, false, Target::Nothing, "access", Target::Default, "access"},
        {"vanished", true, false, false, false, Target::Nothing, "unresolved", Target::Default, "unresolved"},
        {"nothing stored", false, false, false, false, Target::Nothing, nullptr, Target::Default, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.situation);
        const auto mirror =
            DestinationFolder::decide(row.stored, row.resolves, row.inTrash, row.accessible, Policy::Mirror, kWarnings);
        EXPECT_EQ(mirror.target, row.mirrorTarget);
        // keepWarning is expected exactly for rows with nullptr, and the warning text is compared
        // only when it is not kept.
        EXPECT_EQ(mirror.keepWarning, row.mirrorWarning == nullptr);
        if (row.mirrorWarning) {
            EXPECT_EQ(mirror.warning, QString::fromUtf8(row.mirrorWarning));
        }
        const auto backup =
            DestinationFolder::decide(row.stored, row.resolves, row.inTrash, row.accessible, Policy::Backup, kWarnings);
        EXPECT_EQ(backup.target, row.backupTarget);
        // Backup always sets its warning, empty when the stored folder is usable or nothing is
        // stored.
        EXPECT_FALSE(backup.keepWarning);
        EXPECT_EQ(backup.warning, QString::fromUtf8(row.backupWarning));
    }
}

TEST(DestinationFolder, TrashIsRecognisedByExactComponentsAndTheUsersTrash)
{
    const QString trashHome = "/home/u1/.local/share/Trash";
    // Matching is case-sensitive and by whole path component: ".Trash", ".Trashes" and ".Trash-"
    // with digits count, while "Trash", ".trash", ".Trash-old" and "Trashcan" do not; the user's
    // trash folder itself and anything under it count.
    const struct
    {
        const char *path;
        bool inTrash;
    } rows[] = {
        {"/Users/u1/.Trash/Notes", true},
        {"/Volumes/Disk/.Trashes/501/Notes", true},
        {"/media/usb/.Trash-1000/files/Notes", true},
        {"/media/usb/.Trash/1000/files/Notes", true},
        {"/home/u1/.local/share/Trash/files/Notes", true},
        {"/home/u1/.local/share/Trash", true},
        {"/home/u1/Trash/Notes", false},
        {"/home/u1/.trash/Notes", false},
        {"/home/u1/.Trash-old/Notes", false},
        {"/home/u1/.local/share/Trashcan/Notes", false},
        {"/home/u1/Documents/Notes", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(DestinationFolder::isInTrash(QString::fromUtf8(row.path), trashHome), row.inTrash);
    }
}

TEST(DestinationFolder, DisplayPathShortensOnlyInsideTheHomeFolder)
{
    // Only paths strictly below the home folder get "~": "/home/u10" and "/home/u1x" share the
    // prefix but not a whole component, and the home folder itself is shown unchanged.
    const struct
    {
        const char *path;
        const char *shown;
    } rows[] = {
        {"/home/u1/Documents/Notes", "~/Documents/Notes"},
        {"/home/u10/Notes", "/home/u10/Notes"},
        {"/media/Disk/Notes", "/media/Disk/Notes"},
        {"/home/u1", "/home/u1"},
        {"/home/u1x", "/home/u1x"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(DestinationFolder::displayPath(QString::fromUtf8(row.path), "/home/u1"), QString::fromUtf8(row.shown));
    }
}

class DestinationFolderUse : public ::testing::Test
{
protected:
    // Each call builds a fresh instance on the same fixture settings, so a second folder sees what
    // an earlier one stored.
    DestinationFolder folder(Policy policy)
    {
        return DestinationFolder("test.bookmark", policy, kWarnings, fixture.environment());
    }

    OutputFixture fixture;
};

TEST_F(DestinationFolderUse, VanishedFolderIsReportedAndNeverCreated)
{
    const QString chosen = fixture.root + "/usb/Notes";
    ASSERT_TRUE(QDir().mkpath(chosen));
    DestinationFolder mirror = folder(Policy::Mirror);
    QString error;
    ASSERT_TRUE(mirror.store(chosen, &error));
    // Removing the folder after storing it makes the stored reference fail to resolve.
    ASSERT_TRUE(QDir(fixture.root + "/usb").removeRecursively()); // the drive is unplugged

    const auto mirrorUse = mirror.useStored(mirror.storedPath());
    EXPECT_EQ(mirrorUse.target, Target::Nothing);
    EXPECT_EQ(mirrorUse.warning, "unresolved");
    // Built after the store, so this Backup folder reads the path the mirror stored.
    const DestinationFolder backupFolder = folder(Policy::Backup);
    const auto backup = backupFolder.useStored(backupFolder.storedPath());
    EXPECT_EQ(backup.target, Target::Default);
    EXPECT_EQ(backup.folder, fixture.defaultFolder);
    // The fixture's default folder does not exist beforehand, so useStored created it, while the
    // vanished chosen path is not recreated.
    EXPECT_TRUE(QFileInfo(fixture.defaultFolder).isDir());
    EXPECT_FALSE(QFileInfo::exists(fixture.root + "/usb"));
    EXPECT_EQ(mirror.storedPath(), chosen); // kept: the drive may come back
}

TEST_F(DestinationFolderUse, LinkIntoTheTrashIsRefused)
{
    const QString trashed = fixture.root + "/.local/share/Trash/files/Notes";
    ASSERT_TRUE(QDir().mkpath(trashed));
    // The stored path is a symlink outside the trash whose target lies under the fixture's trash
    // path.
    ASSERT_TRUE(QFile::link(trashed, fixture.root + "/Notes"));
    DestinationFolder mirror = folder(Policy::Mirror);
    ASSERT_TRUE(mirror.store(fixture.root + "/Notes", nullptr));
    // The link is accepted when stored, yet refused on use, so the trash check looks at where the
    // link leads.
    const auto use = mirror.useStored(mirror.storedPath());
    EXPECT_EQ(use.target, Target::Nothing);
    EXPECT_EQ(use.warning, "trash");
}

TEST_F(DestinationFolderUse, OnlyExistingAbsoluteFoldersCanBeStored)
{
    DestinationFolder mirror = folder(Policy::Mirror);
    TestSupport::writeAll(fixture.root + "/file.md", "x");
    // Empty, relative, missing and regular-file paths are each rejected with a message, and none
    // leaves a folder stored.
    for (const QString &path : {QString(), QString("relative/Notes"), fixture.root + "/missing", fixture.root + "/file.md"}) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        EXPECT_FALSE(mirror.store(path, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(mirror.hasStoredFolder());
    }
    // A trailing slash is dropped: the stored path equals the root without it.
    ASSERT_TRUE(mirror.store(fixture.root + "/", nullptr));
    EXPECT_EQ(mirror.storedPath(), fixture.root);
    mirror.forget();
    EXPECT_FALSE(mirror.hasStoredFolder());
}

} // namespace
