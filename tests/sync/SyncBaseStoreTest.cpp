#include "support/TestSupport.h"
#include "sync/SyncBaseStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Bases survive a relaunch in owner-only files; a file that does not match its hash, a
// name that cannot be a file, and a cleared store give no base (the merge then keeps
// every line of both sides).
TEST(SyncBaseStore, KeepsAgreedTextsAndRefusesDamagedOnes)
{
    const QString folder = SyncBaseStore::folderBeside(TestSupport::freshDir("sync-base") + "/cloudsync-state.json");
    {
        SyncBaseStore store(folder);
        EXPECT_FALSE(store.text("AAAAAAAA"));
        store.agree({{"AAAAAAAA", "<!-- tear-line:2025-03-01T00:00:00Z id:AAAAAAAA -->\n朝\n"}, {"head", "頭\r\n"},
                     {"../evil", "x"}});
    }
    SyncBaseStore reopened(folder);
    EXPECT_EQ(reopened.text("AAAAAAAA"), "<!-- tear-line:2025-03-01T00:00:00Z id:AAAAAAAA -->\n朝\n");
    EXPECT_EQ(reopened.text("head"), "頭\r\n");
    EXPECT_FALSE(reopened.text("../evil"));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(folder).absolutePath() + "/evil"));
    EXPECT_EQ(QFileInfo(folder + "/head").permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());

    QFile damaged(folder + "/head");
    ASSERT_TRUE(damaged.open(QIODevice::Append));
    damaged.write("tail");
    damaged.close();
    EXPECT_FALSE(SyncBaseStore(folder).text("head"));

    reopened.clear();
    EXPECT_FALSE(reopened.text("AAAAAAAA"));
    EXPECT_FALSE(SyncBaseStore(folder).text("AAAAAAAA"));

    SyncBaseStore memoryOnly;
    memoryOnly.agree({{"head", "a\n"}});
    EXPECT_EQ(memoryOnly.text("head"), "a\n");
}

// The text a run of this device's accepted pushes started from: kept when the first of
// them replaces the agreed text, left alone by the later ones, set by a merged version,
// forgotten when a remote version is taken in; the same on disk and in memory.
TEST(SyncBaseStore, KeepsTheTextReplacedByThisDevicesPushes)
{
    const QString folder = SyncBaseStore::folderBeside(TestSupport::freshDir("sync-base-replaced") + "/state.json");
    for (const QString &where : {folder, QString()}) {
        SCOPED_TRACE(where.isEmpty() ? "in memory" : "in files");
        SyncBaseStore store(where);
        store.agreePushed({{"AAAAAAAA", "first\n"}}); // nothing agreed before: nothing replaced
        EXPECT_FALSE(store.replacedText("AAAAAAAA"));
        store.agree({{"AAAAAAAA", "base\n"}});
        store.agreePushed({{"AAAAAAAA", "mine 1\n"}});
        store.agreePushed({{"AAAAAAAA", "mine 2\n"}});
        EXPECT_EQ(store.text("AAAAAAAA"), "mine 2\n");
        EXPECT_EQ(store.replacedText("AAAAAAAA"), "base\n");
        if (!where.isEmpty()) {
            SyncBaseStore reopened(where);
            EXPECT_EQ(reopened.replacedText("AAAAAAAA"), "base\n");
            EXPECT_EQ(reopened.text("AAAAAAAA"), "mine 2\n");
            reopened.agreePushed({{"AAAAAAAA", "mine 3\n"}});
            EXPECT_EQ(SyncBaseStore(where).replacedText("AAAAAAAA"), "base\n");
            EXPECT_EQ(SyncBaseStore(where).text("AAAAAAAA"), "mine 3\n");
        }
        store.setReplaced({{"AAAAAAAA", "theirs\n"}});
        EXPECT_EQ(store.replacedText("AAAAAAAA"), "theirs\n");
        store.agree({{"AAAAAAAA", "remote\n"}});
        EXPECT_FALSE(store.replacedText("AAAAAAAA"));
        if (!where.isEmpty()) {
            EXPECT_FALSE(SyncBaseStore(where).replacedText("AAAAAAAA"));
        }
        store.agreePushed({{"AAAAAAAA", "mine 4\n"}});
        EXPECT_EQ(store.replacedText("AAAAAAAA"), "remote\n");
        store.clear();
        EXPECT_FALSE(store.replacedText("AAAAAAAA"));
    }
}

} // namespace
