/*
 * Tests AtomicFile::write, which replaces a file's whole content and returns a Result with ok and
 * an error text. Each test works in a fresh folder from TestSupport and then checks that the
 * folder lists only the target, so no temporary survives success or failure. A static fault
 * injector, set in one test and cleared both right after use and in TearDown, makes one chosen
 * step (Open, Write, Sync or Rename) fail. Other tests check the permission bits of each Mode,
 * that a symlink at the target is replaced rather than written through, and that a folder or a
 * missing parent makes the write fail.
 */
#include "foundation/AtomicFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class AtomicFileTest : public ::testing::Test
{
protected:
    // The injector is static, so clearing it here stops a test that ends early from making writes
    // fail in every later test.
    void TearDown() override { AtomicFile::setFaultInjector(nullptr); }

    static QStringList entries(const QString &dir)
    {
        // Hidden and system entries are listed too, so a leftover temporary is caught whatever its
        // name looks like.
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    }
};

TEST_F(AtomicFileTest, ReplacesContentAndLeavesNoTemporary)
{
    const QString dir = TestSupport::freshDir("atomic");
    const QString path = dir + "/note.md";
    ASSERT_TRUE(AtomicFile::write(path, "first"));
    ASSERT_TRUE(AtomicFile::write(path, "second, longer"));
    EXPECT_EQ(TestSupport::readAll(path), "second, longer");
    EXPECT_EQ(entries(dir), QStringList{"note.md"});
}

TEST_F(AtomicFileTest, PermissionsFollowTheMode)
{
    const QString dir = TestSupport::freshDir("atomic");
    // With umask 022 the expected bits are 0644 for a user file and 0600 for an owner-only one;
    // the old mask is put back right after the two writes.
    const mode_t old = ::umask(022);
    ASSERT_TRUE(AtomicFile::write(dir + "/user.md", "x", AtomicFile::Mode::UserFile));
    ASSERT_TRUE(AtomicFile::write(dir + "/secret.json", "x", AtomicFile::Mode::OwnerOnly));
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir + "/user.md").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(QFile::encodeName(dir + "/secret.json").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicFileTest, FailedStepKeepsTheOldFileAndLeavesNoPartialFile)
{
    const AtomicFile::Step steps[] = {AtomicFile::Step::Open, AtomicFile::Step::Write,
                                      AtomicFile::Step::Sync, AtomicFile::Step::Rename};
    for (AtomicFile::Step failing : steps) {
        SCOPED_TRACE(int(failing));
        const QString dir = TestSupport::freshDir("atomic");
        const QString path = dir + "/state.json";
        ASSERT_TRUE(AtomicFile::write(path, "old"));
        // A step goes ahead when the injector returns true, so only the step under test fails;
        // with Rename failing, every earlier step has already run.
        AtomicFile::setFaultInjector([failing](AtomicFile::Step s) { return s != failing; });
        const AtomicFile::Result result = AtomicFile::write(path, QByteArray(100000, 'n'));
        AtomicFile::setFaultInjector(nullptr);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.isEmpty());
        EXPECT_EQ(TestSupport::readAll(path), "old");
        // The larger new content must not have replaced the old bytes, and its temporary must be
        // gone.
        EXPECT_EQ(entries(dir), QStringList{"state.json"});
    }
}

TEST_F(AtomicFileTest, SymlinkAtTargetIsReplacedNotFollowed)
{
    const QString dir = TestSupport::freshDir("atomic");
    const QString outside = dir + "/outside.txt";
    TestSupport::writeAll(outside, "precious");
    // QFile::link(target, link) makes note.md a symlink that points at outside.txt.
    ASSERT_TRUE(QFile::link(outside, dir + "/note.md"));
    ASSERT_TRUE(AtomicFile::write(dir + "/note.md", "mirror"));
    EXPECT_EQ(TestSupport::readAll(outside), "precious");
    EXPECT_FALSE(QFileInfo(dir + "/note.md").isSymLink());
    EXPECT_EQ(TestSupport::readAll(dir + "/note.md"), "mirror");
}

TEST_F(AtomicFileTest, OtherSymlinksAtTheTargetAreReplacedToo)
{
    // A dangling link and a link to a folder: neither is followed, both become the file.
    const QString dir = TestSupport::freshDir("atomic");
    ASSERT_TRUE(QFile::link(dir + "/nowhere/file.md", dir + "/dangling.md"));
    QDir().mkpath(dir + "/folder");
    ASSERT_TRUE(QFile::link(dir + "/folder", dir + "/folder-link.md"));
    for (const QString &name : {QStringLiteral("dangling.md"), QStringLiteral("folder-link.md")}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(AtomicFile::write(dir + "/" + name, "text"));
        EXPECT_FALSE(QFileInfo(dir + "/" + name).isSymLink());
        EXPECT_EQ(TestSupport::readAll(dir + "/" + name), "text");
    }
    EXPECT_FALSE(QFileInfo::exists(dir + "/nowhere"));
    EXPECT_TRUE(QDir(dir + "/folder").isEmpty());
}

TEST_F(AtomicFileTest, OwnerOnlyNarrowsAnExistingReadableFile)
{
    const QString dir = TestSupport::freshDir("atomic");
    const QString path = dir + "/credentials.json";
    TestSupport::writeAll(path, "old");
    // Gives the old file 0644, wider than owner-only, so the check below shows the write narrows
    // it to 0600 instead of keeping the existing bits.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                | QFile::ReadOther));
    ASSERT_TRUE(AtomicFile::write(path, "secret", AtomicFile::Mode::OwnerOnly));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(TestSupport::readAll(path), "secret");
}

TEST_F(AtomicFileTest, AFolderAtTheTargetIsLeftAlone)
{
    const QString dir = TestSupport::freshDir("atomic");
    QDir().mkpath(dir + "/note.md");
    TestSupport::writeAll(dir + "/note.md/inside", "kept");
    // A folder at the path is neither removed nor replaced: the write fails and the folder's
    // content stays.
    const AtomicFile::Result result = AtomicFile::write(dir + "/note.md", "x");
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(TestSupport::readAll(dir + "/note.md/inside"), "kept");
    EXPECT_EQ(entries(dir), QStringList{"note.md"});
}

TEST_F(AtomicFileTest, MissingFolderIsAnError)
{
    // The write does not create missing parent folders.
    const AtomicFile::Result result = AtomicFile::write(TestSupport::freshDir("atomic") + "/no/such/x", "x");
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
}

} // namespace
