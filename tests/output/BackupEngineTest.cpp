#include "output/BackupEngine.h"

#include "OutputFixture.h"
#include "foundation/AtomicFile.h"
#include "output/OutputFiles.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using namespace BackupEngine;
using TestSupport::readAll;
using TestSupport::writeAll;

const QTimeZone kTokyo(QByteArrayLiteral("Asia/Tokyo"));

// 2025-03-01 17:00:00 in Tokyo.
QDateTime at(int hour, int minute, int second)
{
    return QDateTime(QDate(2025, 3, 1), QTime(hour, minute, second), kTokyo);
}

class BackupEngineTest : public ::testing::Test
{
protected:
    void TearDown() override { AtomicFile::setFaultInjector(nullptr); }

    QString path(const QString &name) const { return dir + '/' + name; }

    // `count` backups, one a minute from 2025-02-01 00:00 (Tokyo), texts "old 0", "old 1", ...
    void placeBackups(int count)
    {
        const QDateTime start(QDate(2025, 2, 1), QTime(0, 0), kTokyo);
        for (int i = 0; i < count; ++i)
            writeAll(path(fileName(start.addSecs(60 * i), kTokyo)), "old " + QByteArray::number(i));
    }

    const QString dir = TestSupport::freshDir("backups");
};

TEST(BackupNames, OnlyRealStampsInAsciiDigitsAreBackups)
{
    const struct
    {
        const char *name;
        bool backup;
    } rows[] = {
        {"Narvelo-20250301-170000.md", true},
        {"Narvelo-20240229-235959.md", true},
        {"Narvelo-2025030-1170000.md", false},  // 7 and 8 digits
        {"Narvelo-2025030-117000.md", false},   // 7 and 7 digits
        {"Narvelo-20250301-170000.txt", false}, // another ending
        {"Narvelo-20250301-170000.md.bak", false},
        {"Narvelo-20250301--170000.md", false}, // two hyphens
        {"Narvelo-20250301-17a000.md", false},  // a letter in the time
        {"Narvelo-２０２５０３０１-170000.md", false}, // full-width digits
        {"Narvelo-٢٠٢٥٠٣٠١-170000.md", false},  // Arabic-Indic digits
        {"Narvelo-20251301-170000.md", false},  // month 13
        {"Narvelo-20250230-170000.md", false},  // 30 February
        {"Narvelo-20250301-240000.md", false},  // hour 24
        {"Narvelo-20250301-175960.md", false},  // second 60
        {"Narvelo-99999999-999999.md", false},
        {"narvelo-20250301-170000.md", false},
        {"Narvelo-+2025301-170000.md", false},
        {"Narvelo-20250301-170000", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isBackupFile(QString::fromUtf8(row.name)), row.backup);
    }
    EXPECT_EQ(fileName(at(17, 0, 0), kTokyo), "Narvelo-20250301-170000.md");
    EXPECT_EQ(fileName(at(17, 0, 0).toUTC(), QTimeZone::utc()), "Narvelo-20250301-080000.md");
}

TEST_F(BackupEngineTest, OnlyRegularBackupFilesAreListed)
{
    writeAll(path("Narvelo-20250301-170000.md"), "a");
    writeAll(path("Narvelo-20250301-170001.md"), "b");
    writeAll(path("Narvelo-20991231-235959.txt"), "not a backup");
    writeAll(path("Narvelo-２０９９１２３１-235959.md"), "not a backup");
    QDir(dir).mkdir("Narvelo-20991231-235958.md");
    QFile::link(path("Narvelo-20250301-170000.md"), path("Narvelo-20991231-235957.md"));

    EXPECT_EQ(backupFiles(dir), QStringList({"Narvelo-20250301-170000.md", "Narvelo-20250301-170001.md"}));
    EXPECT_EQ(latestBackupDate(dir, kTokyo), at(17, 0, 1));
    EXPECT_TRUE(backupFiles(dir + "/missing").isEmpty());
    EXPECT_FALSE(latestBackupDate(dir + "/missing", kTokyo).isValid());
}

TEST_F(BackupEngineTest, NamesAlwaysIncrease)
{
    const Result first = performBackup("one", dir, at(17, 0, 0), 50, kTokyo);
    ASSERT_TRUE(first.ok) << first.error.toStdString();
    EXPECT_EQ(first.writtenPath, path("Narvelo-20250301-170000.md"));

    // Same second: one second after the newest.
    EXPECT_EQ(performBackup("two", dir, at(17, 0, 0), 50, kTokyo).writtenPath, path("Narvelo-20250301-170001.md"));

    // The newest lies in the future (the clock went back): one second after it, not after now.
    writeAll(path("Narvelo-20250302-090000.md"), "from the future");
    EXPECT_EQ(performBackup("three", dir, at(17, 5, 0), 50, kTokyo).writtenPath, path("Narvelo-20250302-090001.md"));

    // Something that is not a backup holds the next name: it is left alone, the name moves on.
    QDir(dir).mkdir("Narvelo-20250302-090002.md");
    EXPECT_EQ(performBackup("four", dir, at(17, 5, 0), 50, kTokyo).writtenPath, path("Narvelo-20250302-090003.md"));
    EXPECT_TRUE(QFileInfo(path("Narvelo-20250302-090002.md")).isDir());
    EXPECT_EQ(readAll(path("Narvelo-20250302-090003.md")), "four");
    EXPECT_EQ(latestBackupDate(dir, kTokyo), QDateTime(QDate(2025, 3, 2), QTime(9, 0, 3), kTokyo));
}

TEST_F(BackupEngineTest, StampInAClockChangeGapStillCounts)
{
    // 02:30 on 9 March 2025 does not exist in New York; such a name, put there by hand,
    // must still read as a date, or every save would write a backup at once.
    const QTimeZone newYork(QByteArrayLiteral("America/New_York"));
    writeAll(path("Narvelo-20250309-023000.md"), "hand-made");
    const QDateTime latest = latestBackupDate(dir, newYork);
    ASSERT_TRUE(latest.isValid());
    EXPECT_EQ(latest.toUTC(), QDateTime(QDate(2025, 3, 9), QTime(7, 30), Qt::UTC));

    const QDateTime before = QDateTime(QDate(2025, 3, 9), QTime(1, 0), newYork);
    const Result result = performBackup("new", dir, before, 50, newYork);
    ASSERT_TRUE(result.ok);
    EXPECT_GT(QFileInfo(result.writtenPath).fileName(), QString("Narvelo-20250309-023000.md"));
}

TEST_F(BackupEngineTest, IdenticalTextWritesAndPrunesNothing)
{
    placeBackups(55);
    const QStringList before = backupFiles(dir);
    const Result result = performBackup("old 54", dir, at(17, 0, 0), 50, kTokyo);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.writtenPath.isEmpty());
    EXPECT_EQ(backupFiles(dir), before);
}

// A long note is encoded a piece at a time: the backup holds exactly the note's UTF-8
// whatever lies where one piece ends (a surrogate pair, a lone surrogate, kana, ASCII), and
// a backup equal to it is recognised while one differing in any single byte is not.
TEST_F(BackupEngineTest, ALongNoteIsBackedUpByteForByteAcrossPieces)
{
    const qsizetype piece = OutputFiles::Utf8Pieces::kUnits;
    const QString pair = QString::fromUtf16(u"\U0001F600");
    const struct
    {
        const char *name;
        QString atTheEnd; // placed so that it ends exactly where a piece would end
    } rows[] = {
        {"surrogate pair", pair},
        {"lone high surrogate", QString(QChar(0xD83D))},
        {"lone low surrogate", QString(QChar(0xDE00))},
        {"kana", QStringLiteral("かな")},
        {"ascii", QStringLiteral("ab")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QString text = QString(piece - row.atTheEnd.size() + 1, u'x') + row.atTheEnd + QStringLiteral("日本語 ")
            + QString(piece, u'y') + pair + QStringLiteral("end");
        text.replace(piece / 2, 3, QStringLiteral("改行\n"));
        const QByteArray expected = text.toUtf8();

        QByteArray joined;
        OutputFiles::Utf8Pieces pieces(text);
        int count = 0;
        for (QByteArrayView made = pieces.next(); !made.isEmpty(); made = pieces.next(), ++count)
            joined += made;
        EXPECT_EQ(joined, expected);
        EXPECT_GE(count, 3);

        const QString folder = TestSupport::freshDir("pieces");
        const Result result = performBackup(text, folder, at(17, 0, 0), 50, kTokyo);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(readAll(result.writtenPath), expected);
        EXPECT_TRUE(OutputFiles::holdsExactly(result.writtenPath, QStringView(text)));
        EXPECT_TRUE(performBackup(text, folder, at(17, 0, 5), 50, kTokyo).writtenPath.isEmpty()) << "equal to the newest";
        for (const qsizetype at : {qsizetype(0), qsizetype(piece), expected.size() - 1}) {
            QByteArray other = expected;
            other[at] = other[at] == 'z' ? 'q' : 'z';
            writeAll(result.writtenPath, other);
            EXPECT_FALSE(OutputFiles::holdsExactly(result.writtenPath, QStringView(text))) << at;
        }
        writeAll(result.writtenPath, expected + "z");
        EXPECT_FALSE(OutputFiles::holdsExactly(result.writtenPath, QStringView(text)));
        writeAll(result.writtenPath, expected.chopped(1));
        EXPECT_FALSE(OutputFiles::holdsExactly(result.writtenPath, QStringView(text)));
    }
}

TEST_F(BackupEngineTest, PruningKeepsTheNewestAndTouchesNothingElse)
{
    const struct
    {
        int present;
        int keep;
        int remaining;
    } rows[] = {{50, 50, 50}, {60, 50, 50}, {3, 0, 1}, {60, -1, 61}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.present << " present, keep " << row.keep);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        placeBackups(row.present);
        QDir(dir).mkdir("Narvelo-20000101-000000.md"); // oldest-looking, but a folder
        writeAll(dir + "/Narvelo-20000101-000000.md/inside.txt", "keep me");
        QFile::link(path("Narvelo-20250201-000000.md"), path("Narvelo-20000101-000001.md"));
        writeAll(path("notes.txt"), "unrelated");
        const QStringList before = backupFiles(dir);

        const Result result = performBackup("new", dir, at(17, 0, 0), row.keep, kTokyo);
        ASSERT_TRUE(result.ok);
        const QStringList after = backupFiles(dir);
        ASSERT_EQ(after.size(), row.remaining);
        EXPECT_EQ(after.last(), "Narvelo-20250301-170000.md");
        const int deleted = row.present + 1 - row.remaining;
        if (row.remaining > 1) {
            EXPECT_EQ(after.first(), before.at(deleted)); // exactly the oldest ones went
        }
        EXPECT_EQ(readAll(dir + "/Narvelo-20000101-000000.md/inside.txt"), "keep me");
        EXPECT_TRUE(QFileInfo(path("Narvelo-20000101-000001.md")).isSymLink());
        EXPECT_TRUE(QFileInfo::exists(path("notes.txt")));
    }
}

TEST_F(BackupEngineTest, NothingHappensForEmptyTextOrAMissingFolder)
{
    const QString missing = dir + "/unplugged/Backups";
    const Result empty = performBackup("", missing, at(17, 0, 0), 50, kTokyo);
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.writtenPath.isEmpty());
    const Result gone = performBackup("text", missing, at(17, 0, 0), 50, kTokyo);
    EXPECT_FALSE(gone.ok);
    EXPECT_FALSE(gone.error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir + "/unplugged"));
}

TEST_F(BackupEngineTest, DiskFullKeepsTheNewestAndPrunesNothing)
{
    placeBackups(50);
    const QStringList before = backupFiles(dir);
    AtomicFile::setFaultInjector([](AtomicFile::Step step) { return step != AtomicFile::Step::Write; });
    const Result result = performBackup("new", dir, at(17, 0, 0), 50, kTokyo);
    AtomicFile::setFaultInjector(nullptr);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(backupFiles(dir), before);
    EXPECT_EQ(readAll(path(before.last())), "old 49");
    EXPECT_EQ(OutputTest::entries(dir).size(), 50); // no temporary left behind
}

TEST_F(BackupEngineTest, RealWriteFailureKeepsTheNewestAndPrunesNothing)
{
    // No seam this time: the file system itself refuses to let the new file grow.
    placeBackups(50);
    const QStringList before = backupFiles(dir);
    const QString text = QString(4096, QLatin1Char('x'));
    const int outcome = OutputTest::runWithFileSizeLimit(1024, [&] {
        const Result result = performBackup(text, dir, at(17, 0, 0), 50, kTokyo);
        return result.ok ? 1 : result.error.isEmpty() ? 2 : 0;
    });
    EXPECT_EQ(outcome, 0) << "1: reported success, 2: failed without a description";
    EXPECT_EQ(backupFiles(dir), before);
    EXPECT_EQ(readAll(path(before.last())), "old 49");
    EXPECT_EQ(OutputTest::entries(dir).size(), 50); // no temporary left behind
}

// A backup prepared while the user pauses is, when it falls due, a rename of bytes already
// on disk: nothing is written then (every write step refused), the backup holds the text,
// the oldest backup beyond the kept number goes and no temporary is left.
TEST_F(BackupEngineTest, APreparedBackupBecomesTheBackupByARename)
{
    placeBackups(50);
    const QString text = QStringLiteral("準備した本文 ") + QString(70000, QLatin1Char('x'));
    const Prepared prepared = prepareBackup(text, dir, at(16, 59, 0));
    ASSERT_FALSE(prepared.temporary.isEmpty());
    EXPECT_TRUE(QFileInfo(prepared.temporary).isHidden());
    EXPECT_EQ(backupFiles(dir).size(), 50) << "a preparation is no backup";
    EXPECT_EQ(readAll(prepared.temporary), text.toUtf8());

    AtomicFile::setFaultInjector([](AtomicFile::Step step) { return step == AtomicFile::Step::Rename; });
    const Result result = performBackup(text, dir, at(17, 0, 0), 50, kTokyo, prepared);
    AtomicFile::setFaultInjector(nullptr);
    ASSERT_TRUE(result.ok) << qPrintable(result.error);
    EXPECT_EQ(QFileInfo(result.writtenPath).fileName(), fileName(at(17, 0, 0), kTokyo));
    EXPECT_EQ(readAll(result.writtenPath), text.toUtf8());
    EXPECT_EQ(backupFiles(dir).size(), 50);
    EXPECT_EQ(backupFiles(dir).first(), fileName(QDateTime(QDate(2025, 2, 1), QTime(0, 1), kTokyo), kTokyo));
    EXPECT_EQ(OutputTest::entries(dir).size(), 50); // no temporary left behind
}

// A preparation is used only for the very text object it was made from, in its folder, and
// while its bytes are there; in every other case the backup is written the usual way, holds
// the text it was asked for and leaves no temporary behind.
TEST_F(BackupEngineTest, APreparationThatDoesNotFitIsNeverTheBackup)
{
    const QString other = TestSupport::freshDir("other");
    const struct
    {
        const char *name;
        QString preparedText;
        QString backedUp; // empty: the prepared text object itself
        QString folder;   // empty: the preparation's
        bool removeTemporary;
    } rows[] = {
        {"another text", "prepared", "typed after", {}, false},
        {"the same characters in another text", "same", QString::fromLatin1("same"), {}, false},
        {"another folder", "prepared", {}, other, false},
        {"its bytes gone", "prepared", {}, {}, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        placeBackups(3);
        const Prepared prepared = prepareBackup(row.preparedText, dir, at(16, 59, 0));
        ASSERT_FALSE(prepared.temporary.isEmpty());
        if (row.removeTemporary)
            QFile::remove(prepared.temporary);
        const QString text = row.backedUp.isEmpty() ? row.preparedText : row.backedUp;
        const QString folder = row.folder.isEmpty() ? dir : row.folder;
        // The usual write is what must happen: it is let through, a rename alone would not do.
        const Result result = performBackup(text, folder, at(17, 0, 0), 50, kTokyo, prepared);
        ASSERT_TRUE(result.ok) << qPrintable(result.error);
        EXPECT_EQ(readAll(result.writtenPath), text.toUtf8());
        EXPECT_FALSE(QFileInfo::exists(prepared.temporary));
        for (const QString &f : {dir, other}) {
            for (const QString &entry : OutputTest::entries(f))
                EXPECT_FALSE(entry.startsWith('.')) << qPrintable(entry);
        }
        for (const QString &f : {dir, other}) {
            QDir(f).removeRecursively();
            QDir().mkpath(f);
        }
    }
}

// The comparison a preparation made holds only while the backup it compared with is still
// the newest: a newer one equal to the text means nothing is written.
TEST_F(BackupEngineTest, APreparationComparedWithAnOlderNewestIsComparedAgain)
{
    placeBackups(3);
    const QString text = QStringLiteral("the note");
    const Prepared prepared = prepareBackup(text, dir, at(16, 59, 0));
    ASSERT_TRUE(prepared.differsFromNewest);
    writeAll(path(fileName(at(16, 59, 30), kTokyo)), "the note");
    const QStringList before = backupFiles(dir);
    const Result result = performBackup(text, dir, at(17, 0, 0), 50, kTokyo, prepared);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.writtenPath.isEmpty());
    EXPECT_EQ(backupFiles(dir), before);
    EXPECT_EQ(OutputTest::entries(dir).size(), 4); // no temporary left behind

    // Equal to the newest when prepared: nothing is written ahead either.
    const Prepared same = prepareBackup(text, dir, at(17, 1, 0));
    EXPECT_FALSE(same.differsFromNewest);
    EXPECT_TRUE(same.temporary.isEmpty());
    EXPECT_EQ(OutputTest::entries(dir).size(), 4);
}

// A preparation's temporary that a killed process left behind is removed by a later
// preparation once it is a day old; a younger one (another process's, under way) stays, and
// so does anything else hidden in the folder.
TEST_F(BackupEngineTest, APreparationRemovesTemporariesThatKilledProcessesLeft)
{
    const QString stale = path(".Narvelo-prepared.md.tmp-0A1B2C3D-0000-4000-8000-00000000000A");
    const QString young = path(".Narvelo-prepared.md.tmp-0A1B2C3D-0000-4000-8000-00000000000B");
    const QString foreign = path(".Narvelo-20250301-170000.md.tmp-0A1B2C3D-0000-4000-8000-00000000000C");
    for (const QString &p : {stale, young, foreign})
        writeAll(p, "left");
    OutputTest::makeOld(stale);
    OutputTest::makeOld(foreign);
    const Prepared prepared = prepareBackup("text", dir, QDateTime::currentDateTimeUtc());
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(young));
    EXPECT_TRUE(QFileInfo::exists(foreign));
    discardPrepared(prepared);
    EXPECT_FALSE(QFileInfo::exists(prepared.temporary));
}

} // namespace
