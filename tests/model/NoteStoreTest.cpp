#include "foundation/Clock.h"
#include "model/Note.h"
#include "model/NoteReading.h"
#include "model/NoteStore.h"
#include "model/NoteWriteWatch.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>
#include <future>


namespace {

// Runs statements on a database file directly, as another program (or an older build)
// would have left it.
void prepareDatabase(const QString &path, const QStringList &statements)
{
    const QString name = "fixture-" + path;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        for (const QString &sql : statements) {
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(sql)) << sql.toStdString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

TEST(NoteStore, EmptyStoreCreatesOneNoteAndFindsItAgain)
{
    ManualClock clock(1740816000000);
    const QString path = TestSupport::freshDir("store") + "/notes.sqlite";
    NoteStore store(path, clock);
    ASSERT_TRUE(store.isPersistent());
    EXPECT_TRUE(store.isHealthy());
    Note *note = store.loadOrCreate();
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isTransient());
    EXPECT_EQ(note->title(), "");
    EXPECT_EQ(note->content(), "");
    EXPECT_EQ(note->updatedAt().toMSecsSinceEpoch(), 1740816000000);
    EXPECT_EQ(store.loadOrCreate(), note);
}

TEST(NoteStore, SavedContentSurvivesReopening)
{
    const QString path = TestSupport::freshDir("store") + "/notes.sqlite";
    const QString text = QStringLiteral("# 日記\n\u00a0no-break\r\nline\u2028sep\n");
    {
        NoteStore store(path);
        Note *note = store.loadOrCreate();
        note->setContent(text);
        note->setUpdatedAt(QDateTime::fromMSecsSinceEpoch(1740816000123, Qt::UTC));
        EXPECT_TRUE(note->hasUnsavedChanges());
        ASSERT_TRUE(store.save());
        EXPECT_FALSE(note->hasUnsavedChanges());
    }
    NoteStore reopened(path);
    Note *note = reopened.loadOrCreate();
    EXPECT_EQ(note->content(), text);
    EXPECT_EQ(note->updatedAt().toMSecsSinceEpoch(), 1740816000123);
}

TEST(NoteStore, FileCarriesSchemaVersionAndWriteAheadLog)
{
    const QString path = TestSupport::freshDir("store") + "/notes.sqlite";
    {
        NoteStore store(path);
        store.loadOrCreate()->setContent("x");
        ASSERT_TRUE(store.save());
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check-schema");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("PRAGMA user_version") && q.next());
        EXPECT_EQ(q.value(0).toInt(), 1);
        ASSERT_TRUE(q.exec("PRAGMA journal_mode") && q.next());
        EXPECT_EQ(q.value(0).toString(), "wal"); // persistent: recorded in the file itself
        ASSERT_TRUE(q.exec("SELECT title, content FROM note") && q.next());
        EXPECT_EQ(q.value(0).toString(), "");
        EXPECT_EQ(q.value(1).toString(), "x");
        EXPECT_FALSE(q.next());
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase("check-schema");
}

TEST(NoteStore, NewestOfTwoRecordsWinsAndTheOtherIsUntouched)
{
    const QString path = TestSupport::freshDir("store") + "/notes.sqlite";
    prepareDatabase(path, {"CREATE TABLE note (id INTEGER PRIMARY KEY, title TEXT NOT NULL DEFAULT '', "
                           "content TEXT NOT NULL DEFAULT '', updated_at INTEGER NOT NULL)",
                           "PRAGMA user_version=1",
                           "INSERT INTO note (content, updated_at) VALUES ('newer', 2000)",
                           "INSERT INTO note (content, updated_at) VALUES ('older', 1000)",
                           "INSERT INTO note (content, updated_at) VALUES ('tie, later row', 2000)"});
    NoteStore store(path);
    Note *note = store.loadOrCreate();
    EXPECT_EQ(note->content(), "tie, later row");
    note->setContent("edited");
    ASSERT_TRUE(store.save());

    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check-newest");
    db.setDatabaseName(path);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("SELECT content FROM note ORDER BY id"));
    QStringList contents;
    while (q.next())
        contents << q.value(0).toString();
    EXPECT_EQ(contents, (QStringList{"newer", "older", "edited"}));
    q.finish();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("check-newest");
}

// The note's text is read as the file stores it: as UTF-8 bytes decoded by the store, or,
// in a file another program made with UTF-16 text, as SQLite converts it.
TEST(NoteStore, TheNoteIsReadWholeWhateverTheFileTextEncoding)
{
    const QString text = QStringLiteral("## 2026-12-14\n今日は晴れ。\u00e9t\u00e9 \U0001F600 and a plain line\n");
    for (const char *encoding : {"UTF-8", "UTF-16le", "UTF-16be"}) {
        SCOPED_TRACE(encoding);
        const QString path = TestSupport::freshDir("store-encoding") + "/notes.sqlite";
        prepareDatabase(path, {QStringLiteral("PRAGMA encoding = '%1'").arg(QLatin1String(encoding)),
                               "CREATE TABLE note (id INTEGER PRIMARY KEY, title TEXT NOT NULL DEFAULT '', "
                               "content TEXT NOT NULL DEFAULT '', updated_at INTEGER NOT NULL)",
                               "PRAGMA user_version=1",
                               "INSERT INTO note (content, updated_at) VALUES ('older', 1000)",
                               QStringLiteral("INSERT INTO note (title, content, updated_at) VALUES ('t', '%1', 2000)")
                                   .arg(text)});
        NoteStore store(path);
        Note *note = store.loadOrCreate();
        EXPECT_EQ(note->content(), text);
        // No spare room kept beside the text (decoding UTF-8 reserves a unit per byte).
        EXPECT_LE(note->content().capacity(), note->content().size() + 2);
        EXPECT_EQ(note->title(), "t");
        EXPECT_TRUE(store.isHealthy());
    }
}

struct UnopenableCase
{
    const char *name;
    std::function<QString(const QString &dir)> make; // returns the path handed to the store
    NoteStore::Problem problem;
};

TEST(NoteStore, UnopenableFileFallsBackToMemoryAndSaysWhy)
{
    const UnopenableCase cases[] = {
        {"folder in the way", [](const QString &dir) {
             QDir().mkpath(dir + "/notes.sqlite");
             return dir + "/notes.sqlite";
         }, NoteStore::Problem::NotAFile},
        {"parent is a file", [](const QString &dir) {
             TestSupport::writeAll(dir + "/blocker", "x");
             return dir + "/blocker/notes.sqlite";
         }, NoteStore::Problem::NotAFile},
        {"corrupt file", [](const QString &dir) {
             TestSupport::writeAll(dir + "/notes.sqlite", QByteArray(8192, '\x5a'));
             return dir + "/notes.sqlite";
         }, NoteStore::Problem::Corrupt},
        {"newer schema", [](const QString &dir) {
             prepareDatabase(dir + "/notes.sqlite", {"PRAGMA user_version=7"});
             return dir + "/notes.sqlite";
         }, NoteStore::Problem::NewerVersion},
    };
    for (const UnopenableCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = TestSupport::freshDir("store");
        const QString path = c.make(dir);
        const QByteArray before = QFileInfo(path).isFile() ? TestSupport::readAll(path) : QByteArray();

        NoteStore store(path);
        EXPECT_FALSE(store.isPersistent());
        EXPECT_FALSE(store.isHealthy());
        EXPECT_FALSE(store.openError().isEmpty());
        EXPECT_EQ(store.openProblem(), c.problem) << store.openError().toStdString();
        Note *note = store.loadOrCreate();
        note->setContent("typed in memory");
        EXPECT_TRUE(store.save());
        EXPECT_EQ(store.loadOrCreate()->content(), "typed in memory");
        // The file that could not be opened is left exactly as it was.
        if (!before.isEmpty()) {
            EXPECT_EQ(TestSupport::readAll(path), before);
        }
    }
}

TEST(NoteStore, FailedFetchGivesATransientNoteThatIsNeverWritten)
{
    const QString dir = TestSupport::freshDir("store");
    const QString path = dir + "/notes.sqlite";
    // A table the store cannot read its columns from: the file opens, the fetch fails.
    prepareDatabase(path, {"CREATE TABLE note (id INTEGER PRIMARY KEY, body TEXT)", "PRAGMA user_version=1",
                           "INSERT INTO note (body) VALUES ('the real journal')"});
    {
        NoteStore store(path);
        EXPECT_TRUE(store.isPersistent());
        EXPECT_FALSE(store.fetchFailed());
        Note *note = store.loadOrCreate();
        EXPECT_TRUE(note->isTransient());
        EXPECT_TRUE(store.fetchFailed());
        EXPECT_FALSE(store.isHealthy());
        EXPECT_EQ(note->content(), "");

        note->setContent("typed over nothing");
        QString error;
        EXPECT_FALSE(store.save(&error));
        EXPECT_FALSE(error.isEmpty());
        // Still failed, still the same transient note.
        EXPECT_EQ(store.loadOrCreate(), note);
        EXPECT_TRUE(store.fetchFailed());
    }
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check-fetch");
    db.setDatabaseName(path);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("SELECT count(*), max(body) FROM note"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
    EXPECT_EQ(q.value(1).toString(), "the real journal");
    q.finish();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("check-fetch");
}

TEST(NoteStore, FetchFailedStaysSetAfterLaterSuccess)
{
    const QString path = TestSupport::freshDir("store") + "/notes.sqlite";
    prepareDatabase(path, {"CREATE TABLE note (id INTEGER PRIMARY KEY, body TEXT)", "PRAGMA user_version=1"});
    NoteStore store(path);
    EXPECT_TRUE(store.loadOrCreate()->isTransient());
    // Repair the table behind the store's back: later fetches work, the flag stays.
    prepareDatabase(path, {"DROP TABLE note",
                           "CREATE TABLE note (id INTEGER PRIMARY KEY, title TEXT NOT NULL DEFAULT '', "
                           "content TEXT NOT NULL DEFAULT '', updated_at INTEGER NOT NULL)"});
    Note *note = store.loadOrCreate();
    EXPECT_FALSE(note->isTransient());
    EXPECT_TRUE(store.fetchFailed());
    EXPECT_FALSE(store.isHealthy());
}

TEST(NoteStore, DefaultPathIsInsideThePrivateDataFolder)
{
    const QString path = NoteStore::defaultPath();
    EXPECT_TRUE(path.startsWith(TestSupport::homeRoot())) << path.toStdString();
    EXPECT_TRUE(path.endsWith("/notes.sqlite"));
    EXPECT_EQ(QFile::permissions(QFileInfo(path).absolutePath())
                  & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

TEST(NoteStore, SqliteResultCodesNameTheirKindOfTrouble)
{
    const struct
    {
        int code;
        NoteStore::Problem problem;
    } cases[] = {
        {3, NoteStore::Problem::NoPermission},    // SQLITE_PERM
        {8, NoteStore::Problem::NoPermission},    // SQLITE_READONLY
        {14, NoteStore::Problem::NoPermission},   // SQLITE_CANTOPEN
        {11, NoteStore::Problem::Corrupt},        // SQLITE_CORRUPT
        {26, NoteStore::Problem::Corrupt},        // SQLITE_NOTADB
        {13, NoteStore::Problem::DiskFull},       // SQLITE_FULL
        {(2 << 8) | 8, NoteStore::Problem::NoPermission}, // an extended read-only code
        {5, NoteStore::Problem::Other},           // SQLITE_BUSY
        {1, NoteStore::Problem::Other},           // SQLITE_ERROR
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(NoteStore::problemOfSqliteCode(c.code), c.problem);
    }
}

// A disk that fills up while the note is written: the save fails, says why, and succeeds
// once there is room again. A page limit on the store's own connection stands in for the
// full disk: SQLite reports it exactly as it reports a full disk.
TEST(NoteStore, AFullDiskIsToldAsSuch)
{
    const QString path = TestSupport::freshDir("store") + "/notes.sqlite";
    const QStringList before = QSqlDatabase::connectionNames();
    NoteStore store(path);
    QString connection;
    for (const QString &name : QSqlDatabase::connectionNames()) {
        if (!before.contains(name))
            connection = name;
    }
    ASSERT_FALSE(connection.isEmpty());
    const auto limitPages = [&](int pages) {
        QSqlQuery q(QSqlDatabase::database(connection));
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA max_page_count=%1").arg(pages)));
    };
    Note *note = store.loadOrCreate();
    note->setContent("small");
    ASSERT_TRUE(store.save());

    limitPages(8);
    note->setContent(QString(400 * 1024, u'x'));
    QString error;
    EXPECT_FALSE(store.save(&error));
    EXPECT_EQ(store.lastProblem(), NoteStore::Problem::DiskFull) << error.toStdString();

    limitPages(1000000);
    EXPECT_TRUE(store.save());
    EXPECT_EQ(store.lastProblem(), NoteStore::Problem::None);
    EXPECT_EQ(NoteStore(path).loadOrCreate()->content().size(), 400 * 1024);
}

// Background saves: the write runs on the store's writer thread; the note counts as saved
// only once the text that was handed over is on disk and nothing changed since.

// Waits for the next background result and returns it.
bool nextBackgroundResult(NoteStore &store)
{
    QSignalSpy finished(&store, &NoteStore::backgroundSaveFinished);
    EXPECT_TRUE(finished.wait(5000));
    return !finished.isEmpty() && finished.first().first().toBool();
}

QString contentOnDisk(const QString &path)
{
    return NoteStore(path).loadOrCreate()->content();
}

TEST(NoteStoreBackground, WriteReachesTheFileAndOnlyThenCountsAsSaved)
{
    const QString path = TestSupport::freshDir("store") + "/notes.sqlite";
    NoteStore store(path);
    Note *note = store.loadOrCreate();
    note->setContent("first");
    store.saveInBackground();
    EXPECT_TRUE(note->hasUnsavedChanges());
    EXPECT_EQ(store.storedContent(note), "");

    EXPECT_TRUE(nextBackgroundResult(store));
    EXPECT_FALSE(note->hasUnsavedChanges());
    EXPECT_EQ(store.storedContent(note), "first");
    EXPECT_EQ(contentOnDisk(path), "first");
}

TEST(NoteStoreBackground, AChangeDuringTheWriteStaysUnsavedUntilWrittenToo)
{
    const QString path = TestSupport::freshDir("store") + "/notes.sqlite";
    NoteStore store(path);
    Note *note = store.loadOrCreate();
    note->setContent("handed over");
    store.saveInBackground();
    note->setContent("typed while it was written");

    EXPECT_TRUE(nextBackgroundResult(store));
    EXPECT_TRUE(note->hasUnsavedChanges());
    EXPECT_EQ(store.storedContent(note), "handed over");

    store.saveInBackground();
    EXPECT_TRUE(nextBackgroundResult(store));
    EXPECT_FALSE(note->hasUnsavedChanges());
    EXPECT_EQ(contentOnDisk(path), "typed while it was written");
}

// A burst of saves, a synchronous save and the store's end, each while writes may still
// run: the file ends with the newest text, never an older one written late.
TEST(NoteStoreBackground, TheNewestTextWinsWhateverRunsLast)
{
    const QString path = TestSupport::freshDir("store") + "/notes.sqlite";
    const QString big(2 * 1024 * 1024, u'x'); // long enough that writes overlap the next save
    {
        NoteStore store(path);
        Note *note = store.loadOrCreate();
        for (int i = 0; i < 5; ++i) {
            note->setContent(big + QString::number(i));
            store.saveInBackground();
        }
        note->setContent("written at once");
        ASSERT_TRUE(store.save());
        EXPECT_FALSE(note->hasUnsavedChanges());
        EXPECT_EQ(store.storedContent(note), "written at once");
    }
    // Nothing handed over earlier was written after it.
    EXPECT_EQ(contentOnDisk(path), "written at once");
    {
        NoteStore store(path);
        Note *note = store.loadOrCreate();
        note->setContent(big + "handed over last");
        store.saveInBackground();
    }
    // The store's end waited for the write it had handed over.
    EXPECT_EQ(contentOnDisk(path), big + "handed over last");
}

// A background save leaves the write-ahead log empty, its pages already in the database
// file, so the store's end (at quit) has nothing to copy and sync; the text is all there
// for a new store and a plain reader of the file.
TEST(NoteStoreBackground, ABackgroundSaveLeavesNothingForTheEnd)
{
    const QString path = TestSupport::freshDir("store") + "/notes.sqlite";
    const QString big = QString(3 * 1024 * 1024, u'x') + QStringLiteral("末尾");
    NoteStore store(path);
    Note *note = store.loadOrCreate();
    note->setContent(big);
    store.saveInBackground();
    ASSERT_TRUE(nextBackgroundResult(store));
    EXPECT_EQ(QFileInfo(path + "-wal").size(), 0);
    EXPECT_EQ(contentOnDisk(path), big);
    NoteStore again(path);
    EXPECT_EQ(again.loadOrCreate()->content(), big);
}

// Another connection in a read transaction keeps the log from being emptied; the save is
// still told at once and its text is on disk, rather than after the driver's busy wait
// (five seconds) for that reader. The log is emptied by a later save once the reader is gone.
TEST(NoteStoreBackground, AReaderHoldingTheFileDoesNotHoldTheSave)
{
    const QString path = TestSupport::freshDir("store") + "/notes.sqlite";
    NoteStore store(path);
    Note *note = store.loadOrCreate();
    note->setContent("first");
    store.saveInBackground();
    ASSERT_TRUE(nextBackgroundResult(store));
    {
        QSqlDatabase reader =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        reader.setDatabaseName(path);
        ASSERT_TRUE(reader.open());
        QSqlQuery read(reader);
        ASSERT_TRUE(read.exec(QStringLiteral("BEGIN")));
        ASSERT_TRUE(read.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && read.next());

        note->setContent("while read");
        store.saveInBackground();
        QSignalSpy finished(&store, &NoteStore::backgroundSaveFinished);
        ASSERT_TRUE(finished.wait(2500)) << "the save waited for the reader";
        EXPECT_TRUE(finished.first().first().toBool());
        read.exec(QStringLiteral("COMMIT"));
        read.finish();
        reader.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    EXPECT_EQ(contentOnDisk(path), "while read");
    note->setContent("after");
    store.saveInBackground();
    ASSERT_TRUE(nextBackgroundResult(store));
    EXPECT_EQ(QFileInfo(path + "-wal").size(), 0);
}

TEST(NoteStoreBackground, AFailedWriteIsToldAndTriedAgainAtTheNextSave)
{
    const QString path = TestSupport::freshDir("store") + "/notes.sqlite";
    NoteStore store(path);
    Note *note = store.loadOrCreate();
    const qint64 id = note->id();
    // The record vanishes behind the store's back: the write finds nothing to update.
    prepareDatabase(path, {"DELETE FROM note"});
    note->setContent("not written");
    store.saveInBackground();

    EXPECT_FALSE(nextBackgroundResult(store));
    EXPECT_TRUE(note->hasUnsavedChanges());
    EXPECT_EQ(store.lastError(), "the note record is missing");
    EXPECT_EQ(store.storedContent(note), "");

    // Nothing typed since: the next save still writes it, once the record is back.
    prepareDatabase(path, {QStringLiteral("INSERT INTO note (id, updated_at) VALUES (%1, 0)").arg(id)});
    store.saveInBackground();
    EXPECT_TRUE(nextBackgroundResult(store));
    EXPECT_FALSE(note->hasUnsavedChanges());
    EXPECT_TRUE(store.lastError().isEmpty());
    EXPECT_EQ(contentOnDisk(path), "not written");
}

// What another thread learns of a note's version: on disk once it or a later version of
// the same note is written; not when its write failed or was never handed over.
TEST(NoteWriteWatch, AVersionIsOnDiskOnceItOrALaterOneIsWritten)
{
    struct Case
    {
        const char *name;
        std::function<void(NoteWriteWatch &)> steps;
        bool onDisk;
    };
    const Case cases[] = {
        {"written", [](NoteWriteWatch &w) { w.handedOver(1, 5); w.finished(1, 5, true); }, true},
        {"failed", [](NoteWriteWatch &w) { w.handedOver(1, 5); w.finished(1, 5, false); }, false},
        {"never handed over", [](NoteWriteWatch &) {}, false},
        {"a later version written", [](NoteWriteWatch &w) { w.handedOver(1, 7); w.finished(1, 7, true); }, true},
        {"only an earlier version written", [](NoteWriteWatch &w) { w.handedOver(1, 4); w.finished(1, 4, true); }, false},
        {"failed, a later one written",
         [](NoteWriteWatch &w) {
             w.handedOver(1, 5);
             w.handedOver(1, 6);
             w.finished(1, 5, false);
             w.finished(1, 6, true);
         },
         true},
        {"another note written", [](NoteWriteWatch &w) { w.handedOver(2, 5); w.finished(2, 5, true); }, false},
    };
    for (const Case &c : cases) {
        NoteWriteWatch watch;
        c.steps(watch);
        EXPECT_EQ(watch.isOnDisk(1, 5), c.onDisk) << c.name;
        EXPECT_EQ(watch.waitUntilOnDisk(1, 5), c.onDisk) << c.name; // settled: returns at once
    }
}

// A waiter on another thread returns once a write that carries its version ended; an older
// write failing while a newer one is on its way does not end the wait.
TEST(NoteWriteWatch, AWaiterReturnsOnceAWriteCarryingItsVersionEnded)
{
    NoteWriteWatch watch;
    watch.handedOver(1, 5);
    std::future<bool> waiter = std::async(std::launch::async, [&watch] { return watch.waitUntilOnDisk(1, 5); });
    watch.handedOver(1, 6);
    watch.finished(1, 5, false);
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    watch.finished(1, 6, true);
    EXPECT_TRUE(waiter.get());
}

// onDisk(note) is the note as it stood, for another thread to find on disk: through the
// writer thread and through a synchronous save; not after a failed write until the note is
// handed over again.
TEST(NoteStoreBackground, OnDiskTellsWhenTheTextAsItStoodIsWritten)
{
    const QString path = TestSupport::freshDir("store") + "/notes.sqlite";
    NoteStore store(path);
    Note *note = store.loadOrCreate();
    const qint64 id = note->id();
    EXPECT_TRUE(store.onDisk(note).wait()) << "nothing unsaved";

    note->setContent("first");
    const NoteOnDisk first = store.onDisk(note);
    EXPECT_FALSE(first.isOnDisk());
    EXPECT_FALSE(first.wait()) << "not handed over: nothing will write it";
    store.saveInBackground();
    EXPECT_TRUE(first.wait());
    EXPECT_EQ(contentOnDisk(path), "first");
    EXPECT_TRUE(nextBackgroundResult(store));

    note->setContent("second");
    const NoteOnDisk second = store.onDisk(note);
    ASSERT_TRUE(store.save());
    EXPECT_TRUE(second.isOnDisk());

    prepareDatabase(path, {"DELETE FROM note"}); // the next write finds nothing to update
    note->setContent("third");
    const NoteOnDisk third = store.onDisk(note);
    store.saveInBackground();
    EXPECT_FALSE(third.wait());
    EXPECT_FALSE(nextBackgroundResult(store));
    prepareDatabase(path, {QStringLiteral("INSERT INTO note (id, updated_at) VALUES (%1, 0)").arg(id)});
    store.saveInBackground(); // handed over again
    EXPECT_TRUE(third.wait());
    EXPECT_EQ(contentOnDisk(path), "third");
}

// The store knows of a write as soon as the watch counts it, before its report reaches the
// window's thread: a reader of the stored text never finds one older than the watch says.
TEST(NoteStoreBackground, FinishedWritesAreTakenInOnRequest)
{
    const QString path = TestSupport::freshDir("store") + "/notes.sqlite";
    NoteStore store(path);
    Note *note = store.loadOrCreate();
    note->setContent("landed");
    const NoteOnDisk landed = store.onDisk(note);
    store.saveInBackground();
    ASSERT_TRUE(landed.wait());
    store.takeFinishedWrites(); // no event loop ran
    EXPECT_EQ(store.storedContent(note), "landed");
    EXPECT_FALSE(note->hasUnsavedChanges());
}

TEST(NoteStoreBackground, AStoreInMemoryWritesAtOnce)
{
    const QString dir = TestSupport::freshDir("store");
    QDir().mkpath(dir + "/notes.sqlite"); // a folder where the file should be
    NoteStore store(dir + "/notes.sqlite");
    ASSERT_FALSE(store.isPersistent());
    Note *note = store.loadOrCreate();
    note->setContent("kept in memory");
    store.saveInBackground();
    EXPECT_FALSE(note->hasUnsavedChanges());
    EXPECT_EQ(store.storedContent(note), "kept in memory");
}

// The note once loaded is the note to edit: asking again reads nothing, even when the file
// changed behind the store's back.
TEST(NoteStore, TheLoadedNoteIsHandedOutWithoutReadingAgain)
{
    const QString path = TestSupport::freshDir("store") + "/notes.sqlite";
    NoteStore store(path);
    Note *note = store.loadOrCreate();
    prepareDatabase(path, {"INSERT INTO note (content, updated_at) VALUES ('newer elsewhere', 9999999999999)"});
    EXPECT_EQ(store.loadOrCreate(), note);
    EXPECT_EQ(store.loadOrCreate()->content(), "");
}

} // namespace

// The note is read on a thread of its own from the store's opening on: whatever its length
// (empty, short, long enough to be decoded in pieces) and its characters, it is the text
// saved, and what is saved over it is the whole note with the change.
TEST(NoteStore, TheNoteReadBesideTheSetupIsTheWholeStoredText)
{
    const QString line = QStringLiteral("## 2026-12-14\n今日は晴れ。\u00e9t\u00e9 \U0001F600 and a plain line\n");
    const QString texts[] = {QString(), line, line.repeated(3 * 1024 * 1024 / line.toUtf8().size())};
    for (const QString &text : texts) {
        SCOPED_TRACE(text.size());
        const QString path = TestSupport::freshDir("store-reading") + "/notes.sqlite";
        {
            NoteStore first(path);
            first.loadOrCreate()->setContent(text);
            ASSERT_TRUE(first.save());
        }
        {
            NoteStore second(path);
            Note *note = second.loadOrCreate();
            ASSERT_EQ(note->content(), text);
            note->setContent("top\n" + note->content());
            ASSERT_TRUE(second.save());
        }
        NoteStore third(path);
        EXPECT_EQ(third.loadOrCreate()->content(), "top\n" + text);
    }
}

// Another program writing the file after the store opened (and after its reading was done)
// is not hidden behind what was read: the store reads again.
TEST(NoteStore, AWriteByAnotherConnectionAfterTheStoreOpenedIsRead)
{
    const QString path = TestSupport::freshDir("store-reading") + "/notes.sqlite";
    {
        NoteStore first(path);
        first.loadOrCreate()->setContent("as it was");
        ASSERT_TRUE(first.save());
    }
    NoteStore store(path);
    // The reading of so short a note is long done by then.
    QThread::msleep(300);
    prepareDatabase(path, {"UPDATE note SET content = 'written since', updated_at = updated_at + 1"});
    EXPECT_EQ(store.loadOrCreate()->content(), "written since");
}

// Leaves no room for a thread's stack (the address space limited to what the process has now
// and a megabyte), and exits with 0 when the reading hands over nothing and a save made
// meanwhile is on disk.
[[noreturn]] static void readWithNoRoomForAThread(const QString &path)
{
    if (!TestSupport::leaveNoRoomForAThread(1 << 20))
        std::_Exit(2);
    {
        NoteReading reading(path);
        if (reading.take().has_value())
            std::_Exit(1);
    }
    // The store reads the note itself and writes its saves here, in the background's stead.
    {
        NoteStore store(path);
        Note *note = store.loadOrCreate();
        if (!note || note->content() != "kept")
            std::_Exit(3);
        note->setContent("typed with no thread");
        store.saveInBackground();
    }
    const std::optional<NoteReading::Record> read = NoteReading::read(path);
    std::_Exit(read && read->content == "typed with no thread" ? 0 : 4);
}

// A process at its limit of threads or address space cannot start the reading's thread nor
// the writer's: the reading hands over nothing, at once, for the store's own read, saves are
// written on the calling thread, and the process goes on.
TEST(NoteReading, WithNoThreadToBeHadTheStoreReadsAndSavesOnItsOwnThread)
{
    // Written without a store: a thread that ended leaves its stack for the next one.
    const QString path = TestSupport::freshDir("store-reading") + "/notes.sqlite";
    prepareDatabase(path, {"CREATE TABLE note (id INTEGER PRIMARY KEY, title TEXT NOT NULL DEFAULT '', "
                           "content TEXT NOT NULL DEFAULT '', updated_at INTEGER NOT NULL)",
                           "PRAGMA user_version=1", "INSERT INTO note (content, updated_at) VALUES ('kept', 1000)"});
    // The test runs again in a new process up to the exit, with no thread made before it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readWithNoRoomForAThread(path), ::testing::ExitedWithCode(0), "");
    // Where a thread is to be had, the same file is read.
    NoteReading reading(path);
    const std::optional<NoteReading::Record> read = reading.take();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->content, "kept");
}

struct StoredBytesCase
{
    const char *name;
    QByteArray bytes;
};

// The reading decodes the text a chunk at a time: a character cut between chunks anywhere
// reads as in one piece, and text that is not valid UTF-8 as QString::fromUtf8 reads it, as
// the store's own read does.
TEST(NoteReading, ACharacterCutBetweenChunksReadsAsInOnePiece)
{
    const QByteArray mixed = QStringLiteral("a 日本語 \u00e9t\u00e9 \U0001F600\uFEFF 終わり\n").toUtf8().repeated(3);
    const StoredBytesCase cases[] = {
        {"mixed", mixed},
        {"starts with a byte-order mark", "\xef\xbb\xbf" + mixed},
        {"empty", QByteArray()},
        {"a lone continuation byte", mixed + "\x80" + mixed},
        {"a character cut short", mixed + "\xe6\x97" + mixed},
        {"a character cut short at the end", mixed + "\xe6\x97"},
        {"bytes that never start UTF-8", mixed + "\xff\xfe" + mixed},
        {"an encoded surrogate", mixed + "\xed\xa0\x80" + mixed},
        {"a byte-order mark inside", mixed + "\xef\xbb\xbf" + mixed},
        {"continuation bytes alone", QByteArray(9, '\x80')},
    };
    for (const StoredBytesCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = TestSupport::freshDir("store-reading") + "/notes.sqlite";
        prepareDatabase(path, {"CREATE TABLE note (id INTEGER PRIMARY KEY, title TEXT NOT NULL DEFAULT '', "
                               "content TEXT NOT NULL DEFAULT '', updated_at INTEGER NOT NULL)",
                               "PRAGMA user_version=1",
                               QStringLiteral("INSERT INTO note (content, updated_at) VALUES (CAST(X'%1' AS TEXT), 1000)")
                                   .arg(QString::fromLatin1(c.bytes.toHex()))});
        const QString expected = QString::fromUtf8(c.bytes);
        for (const int chunk : {1, 2, 3, 5, 7, NoteReading::kChunkBytes}) {
            SCOPED_TRACE(chunk);
            const std::optional<NoteReading::Record> read = NoteReading::read(path, chunk);
            ASSERT_TRUE(read.has_value());
            ASSERT_EQ(read->content, expected);
        }
        NoteStore store(path);
        EXPECT_EQ(store.loadOrCreate()->content(), expected);
    }
}
