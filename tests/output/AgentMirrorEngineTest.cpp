/*
 * Tests AgentMirrorEngine, which mirrors a note's text into a folder as note.md beside two fixed
 * instruction files. performMirror returns a Result holding ok, an error text and whether note.md
 * was written. The tests check exact bytes, that unchanged files keep their times, that links at
 * the file names are replaced rather than followed, and that a failed write leaves the old note in
 * place. They also check which existing items conflictingFiles reports. Each test works in a fresh
 * folder, and TearDown clears AtomicFile's fault injector so one test cannot leak it into the
 * next.
 */
#include "output/AgentMirrorEngine.h"

#include "OutputFixture.h"
#include "foundation/AtomicFile.h"
#include "output/OutputTexts.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using namespace AgentMirrorEngine;
using TestSupport::readAll;
using TestSupport::writeAll;

class AgentMirrorEngineTest : public ::testing::Test
{
protected:
    void TearDown() override { AtomicFile::setFaultInjector(nullptr); }

    QString path(const QString &name) const { return dir + '/' + name; }

    // The sample note ends in a newline and carries a tear-line comment, and is written as UTF-8.
    const QString dir = TestSupport::freshDir("mirror");
    const QString note = QString::fromUtf8("# 今日\n- [ ] 牛乳\n<!-- tear-line:2025-03-01T08:00:00Z id:Ab3dEf9h -->\n");
};

TEST_F(AgentMirrorEngineTest, WritesTheThreeFilesByteExact)
{
    const QByteArray agents = agentsFileText();
    // The size, newline count, ending and one indented line pin the AGENTS.md text, so any edit to
    // it shows up here. The second instruction file only imports AGENTS.md.
    EXPECT_EQ(agents.size(), 1497);
    EXPECT_EQ(agents.count('\n'), 26);
    EXPECT_TRUE(agents.endsWith("ミラーに含まれない\n"));
    EXPECT_TRUE(agents.contains("\n  ノートの区切り線"));
    EXPECT_EQ(claudeFileText(), "@AGENTS.md\n");

    const Result result = performMirror(note, dir);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_TRUE(result.noteWritten);
    EXPECT_EQ(OutputTest::entries(dir), QStringList({"AGENTS.md", "CLAUDE.md", "note.md"}));
    EXPECT_EQ(readAll(path("AGENTS.md")), agents);
    EXPECT_EQ(readAll(path("CLAUDE.md")).size(), 11);
    EXPECT_EQ(readAll(path("note.md")), note.toUtf8()); // no byte-order mark
}

TEST_F(AgentMirrorEngineTest, UnchangedFilesAreNotRewrittenAndLostOnesComeBack)
{
    ASSERT_TRUE(performMirror(note, dir).ok);
    // makeOld backdates each file, so any rewrite would show up as a changed modification time.
    for (const char *name : {"AGENTS.md", "CLAUDE.md", "note.md"})
        OutputTest::makeOld(path(name));

    const Result again = performMirror(note, dir);
    ASSERT_TRUE(again.ok);
    EXPECT_FALSE(again.noteWritten);
    for (const char *name : {"AGENTS.md", "CLAUDE.md", "note.md"})
        EXPECT_EQ(OutputTest::modified(path(name)), OutputTest::oldTime()) << name;

    // Deleting one instruction file and editing the other brings both back on the next run without
    // touching note.md, so noteWritten stays false and lastMirrorDate still reports note.md's old
    // time.
    QFile::remove(path("AGENTS.md"));
    writeAll(path("CLAUDE.md"), "edited by hand\n");
    const Result restored = performMirror(note, dir);
    ASSERT_TRUE(restored.ok);
    EXPECT_FALSE(restored.noteWritten);
    EXPECT_EQ(readAll(path("AGENTS.md")), agentsFileText());
    EXPECT_EQ(readAll(path("CLAUDE.md")), claudeFileText());
    EXPECT_EQ(OutputTest::modified(path("note.md")), OutputTest::oldTime());
    EXPECT_EQ(lastMirrorDate(dir).toUTC(), OutputTest::oldTime());
}

TEST_F(AgentMirrorEngineTest, EmptyTextAndMissingFolderCreateNothing)
{
    // Empty text writes nothing at all, not even the instruction files. A missing folder is
    // reported as an error rather than created.
    const Result empty = performMirror(QString(), dir);
    EXPECT_TRUE(empty.ok);
    EXPECT_FALSE(empty.noteWritten);
    EXPECT_TRUE(OutputTest::entries(dir).isEmpty());
    EXPECT_FALSE(lastMirrorDate(dir).isValid());

    const QString gone = dir + "/unplugged/Notes";
    const Result missing = performMirror(note, gone);
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir + "/unplugged"));
}

TEST_F(AgentMirrorEngineTest, LinkAtAFileNameIsReplacedNeverWrittenThrough)
{
    const QString outside = TestSupport::freshDir("outside") + "/diary.md";
    // Both links point outside the folder. After the run each name is a regular file and the
    // outside file still holds its first text, so the writes replaced the links instead of writing
    // through them.
    writeAll(outside, note.toUtf8()); // even the same text: the link still goes
    ASSERT_TRUE(QFile::link(outside, path("note.md")));
    ASSERT_TRUE(QFile::link(outside, path("AGENTS.md")));

    const Result result = performMirror(note, dir);
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.noteWritten);
    EXPECT_EQ(readAll(outside), note.toUtf8());
    for (const char *name : {"note.md", "AGENTS.md"}) {
        EXPECT_FALSE(QFileInfo(path(name)).isSymLink()) << name;
        EXPECT_TRUE(QFileInfo(path(name)).isFile()) << name;
    }
    EXPECT_EQ(readAll(path("AGENTS.md")), agentsFileText());
}

TEST_F(AgentMirrorEngineTest, FailedWriteKeepsTheOldNoteAndStopsTheRun)
{
    ASSERT_TRUE(performMirror(note, dir).ok);
    QFile::remove(path("CLAUDE.md"));
    // Every Write step fails here. The error names the missing instruction file, note.md keeps its
    // old bytes, and only the two surviving files remain in the folder.
    AtomicFile::setFaultInjector([](AtomicFile::Step step) { return step != AtomicFile::Step::Write; });
    const Result result = performMirror(note + "追記\n", dir);
    AtomicFile::setFaultInjector(nullptr);

    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.contains("CLAUDE.md"));
    EXPECT_EQ(readAll(path("note.md")), note.toUtf8());
    EXPECT_EQ(OutputTest::entries(dir), QStringList({"AGENTS.md", "note.md"}));
}

TEST_F(AgentMirrorEngineTest, RealWriteFailureKeepsTheOldNote)
{
    // No seam this time: the file system itself refuses to let "note.md" grow that large.
    ASSERT_TRUE(performMirror(note, dir).ok);
    const QString longer = note + QString(4096, QLatin1Char('x'));
    // The file size is capped at 2048 bytes only while the lambda runs. The lambda returns 0 when
    // the run failed with an error naming note.md, 1 when it reported success, and 2 for any other
    // failure.
    const int outcome = OutputTest::runWithFileSizeLimit(2048, [&] {
        const Result result = performMirror(longer, dir);
        return result.ok ? 1 : result.error.contains("note.md") ? 0 : 2;
    });
    EXPECT_EQ(outcome, 0) << "1: reported success, 2: no description naming note.md";
    EXPECT_EQ(readAll(path("note.md")), note.toUtf8());
    EXPECT_EQ(readAll(path("AGENTS.md")), agentsFileText());
    EXPECT_EQ(OutputTest::entries(dir), QStringList({"AGENTS.md", "CLAUDE.md", "note.md"}));
}

TEST_F(AgentMirrorEngineTest, ConflictsListEveryItemThatWouldBeOverwritten)
{
    const QString outside = TestSupport::freshDir("outside") + "/AGENTS.md";
    writeAll(outside, agentsFileText());
    // Each row builds a fresh folder and lists the names expected back, in the engine's order with
    // note.md first. An AGENTS.md holding the exact text marks the folder as a mirror, and then
    // nothing there conflicts. A differing AGENTS.md, a folder, a dangling link, or a link even to
    // the right text is listed.
    const struct Row
    {
        const char *name;
        std::function<void(const QString &)> setUp;
        QStringList conflicts;
    } rows[] = {
        {"empty folder", [](const QString &) {}, {}},
        {"unrelated files", [](const QString &d) { writeAll(d + "/README.md", "x"); }, {}},
        {"already a mirror",
         [](const QString &d) {
             writeAll(d + "/AGENTS.md", agentsFileText());
             writeAll(d + "/note.md", "old");
             writeAll(d + "/CLAUDE.md", "other");
         },
         {}},
        {"foreign AGENTS.md only", [](const QString &d) { writeAll(d + "/AGENTS.md", agentsFileText() + " "); },
         {"AGENTS.md"}},
        {"note and CLAUDE",
         [](const QString &d) {
             writeAll(d + "/CLAUDE.md", "c");
             writeAll(d + "/note.md", "n");
         },
         {"note.md", "CLAUDE.md"}},
        {"folder named note.md", [](const QString &d) { QDir(d).mkdir("note.md"); }, {"note.md"}},
        {"dangling link", [](const QString &d) { QFile::link(d + "/nowhere", d + "/CLAUDE.md"); }, {"CLAUDE.md"}},
        {"link to our text",
         [&outside](const QString &d) { QFile::link(outside, d + "/AGENTS.md"); },
         {"AGENTS.md"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = TestSupport::freshDir("conflicts");
        row.setUp(folder);
        EXPECT_EQ(conflictingFiles(folder), row.conflicts);
    }
    // The listed names are joined with " / " inside the warning text shown before overwriting.
    EXPECT_EQ(OutputTexts::overwriteInformative({"note.md", "CLAUDE.md"}),
              QString::fromUtf8("選択したフォルダには note.md / CLAUDE.md が既にあります。"
                                "連携フォルダに設定すると Narvelo の内容で上書きされ、元の内容は失われます。"));
}

} // namespace
