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

} // namespace
