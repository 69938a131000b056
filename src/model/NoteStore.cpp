#include "model/NoteStore.h"

#include "foundation/AppPaths.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "model/Note.h"
#include "model/NoteReading.h"
#include "model/NoteRecordWriter.h"
#include "model/NoteWriteWatch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <system_error>

namespace {

constexpr int kSchemaVersion = 1;

QString nextConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("narvelo-notes-%1").arg(++counter);
}

bool exec(QSqlDatabase &db, const QString &sql, QString *error, NoteStore::Problem *problem)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    *error = q.lastError().text();
    *problem = NoteStore::problemOf(q.lastError());
    return false;
}

// Why a missing folder could not be made: a file somewhere on the way, or no permission.
NoteStore::Problem folderProblem(const QString &folder)
{
    QFileInfo step(folder);
    while (!step.exists() && !step.isRoot() && step.absolutePath() != step.absoluteFilePath())
        step = QFileInfo(step.absolutePath());
    return step.exists() && !step.isDir() ? NoteStore::Problem::NotAFile : NoteStore::Problem::NoPermission;
}

// Changes with every commit another connection (another process, another store) made since
// the last time it was asked on `db`; -1 when it cannot be told.
qint64 dataVersion(const QSqlDatabase &db)
{
    QSqlQuery version(db);
    return version.exec(QStringLiteral("PRAGMA data_version")) && version.next() ? version.value(0).toLongLong() : -1;
}

} // namespace

NoteStore::NoteStore(const QString &databasePath, QObject *parent)
    : NoteStore(databasePath, Clock::system(), parent)
{
}

NoteStore::NoteStore(const QString &databasePath, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_connection(nextConnectionName())
    , m_watch(std::make_shared<NoteWriteWatch>())
{
    const QString path = databasePath.isEmpty() ? defaultPath() : databasePath;
    QString error;
    Problem problem = Problem::Other;
    if (!path.isEmpty() && openAt(path, &error, &problem)) {
        m_persistent = true;
        // Read while the rest of the application is set up; nothing is written before
        // loadOrCreate takes it (the writer only writes a note handed out by it).
        m_dataVersion = dataVersion(QSqlDatabase::database(m_connection, false));
        m_reading = std::make_unique<NoteReading>(path);
        try {
            m_writer = std::make_unique<NoteRecordWriter>(
                path,
                [this] { QMetaObject::invokeMethod(this, &NoteStore::takeBackgroundOutcomes, Qt::QueuedConnection); },
                m_watch);
        } catch (const std::system_error &) {
            // No thread to be had (a process at its limit): every save is written here.
            qCWarning(lcStore) << "[store] no writer thread: saves are written on the window's thread";
        }
        return;
    }
    m_openError = path.isEmpty() ? QStringLiteral("no application data folder") : error;
    m_openProblem = path.isEmpty() ? Problem::NoPermission : problem;
    qCWarning(lcStore).noquote() << "[store] cannot open" << path << "-" << m_openError
                                 << "- keeping the note in memory only";
    QString memoryError;
    Problem memoryProblem = Problem::None;
    if (!openAt(QStringLiteral(":memory:"), &memoryError, &memoryProblem))
        qFatal("ModelContainer の初期化に失敗しました: %s", qPrintable(memoryError));
}

NoteStore::~NoteStore()
{
    // What was handed to the writer reaches the disk before the store goes.
    m_writer.reset();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QString NoteStore::defaultPath()
{
    const QString folder = AppPaths::applicationSupport();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/notes.sqlite");
}

NoteStore::Problem NoteStore::problemOfSqliteCode(int code)
{
    // The primary result code is the low byte of an extended one.
    switch (code & 0xff) {
    case 3:  // SQLITE_PERM
    case 8:  // SQLITE_READONLY
    case 14: // SQLITE_CANTOPEN
    case 23: // SQLITE_AUTH
        return Problem::NoPermission;
    case 11: // SQLITE_CORRUPT
    case 26: // SQLITE_NOTADB
        return Problem::Corrupt;
    case 13: // SQLITE_FULL
        return Problem::DiskFull;
    default:
        return Problem::Other;
    }
}

NoteStore::Problem NoteStore::problemOf(const QSqlError &error)
{
    bool numeric = false;
    const int code = error.nativeErrorCode().toInt(&numeric);
    return numeric ? problemOfSqliteCode(code) : Problem::Other;
}

bool NoteStore::writeRecord(QSqlDatabase &db, qint64 id, const QString &content, qint64 updatedMs, QString *error,
                            Problem *problem)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE note SET content = ?, updated_at = ? WHERE id = ?"));
    q.addBindValue(content);
    q.addBindValue(updatedMs);
    q.addBindValue(id);
    if (q.exec() && q.numRowsAffected() == 1)
        return true;
    *error = q.lastError().isValid() ? q.lastError().text() : QStringLiteral("the note record is missing");
    *problem = q.lastError().isValid() ? problemOf(q.lastError()) : Problem::Other;
    return false;
}

bool NoteStore::openAt(const QString &path, QString *error, Problem *problem)
{
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::removeDatabase(m_connection);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    const bool inMemory = path == QLatin1String(":memory:");
    if (!inMemory) {
        const QFileInfo info(path);
        if (!QDir().mkpath(info.absolutePath())) {
            *error = QStringLiteral("cannot create folder %1").arg(info.absolutePath());
            *problem = folderProblem(info.absolutePath());
            return false;
        }
        if (info.exists() && !info.isFile()) {
            *error = QStringLiteral("%1 is not a file").arg(path);
            *problem = Problem::NotAFile;
            return false;
        }
    }
    db.setDatabaseName(path);
    if (!db.open()) {
        *error = db.lastError().text();
        *problem = problemOf(db.lastError());
        return false;
    }

    // SQLite opens lazily: the first statements are what find a corrupt or foreign file.
    QSqlQuery version(db);
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next()) {
        *error = version.lastError().text();
        *problem = problemOf(version.lastError());
        db.close();
        return false;
    }
    const int found = version.value(0).toInt();
    version.finish();
    if (found > kSchemaVersion) {
        *error = QStringLiteral("the note store was written by a newer version (%1)").arg(found);
        *problem = Problem::NewerVersion;
        db.close();
        return false;
    }
    const bool ok = (inMemory || exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), error, problem))
        && exec(db, QStringLiteral("PRAGMA synchronous=FULL"), error, problem)
        && exec(db,
                QStringLiteral("CREATE TABLE IF NOT EXISTS note ("
                               "id INTEGER PRIMARY KEY, "
                               "title TEXT NOT NULL DEFAULT '', "
                               "content TEXT NOT NULL DEFAULT '', "
                               "updated_at INTEGER NOT NULL)"),
                error, problem)
        && (found == kSchemaVersion
            || exec(db, QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion), error, problem));
    if (!ok) {
        db.close();
        return false;
    }
    // The newest record is found with this without walking its text's pages to its last
    // column (some 40 ms at 10 MB); older versions keep it up to date as well. A table the
    // store cannot read anyway has no such column: its fetch fails as before.
    QSqlQuery newest(db);
    newest.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS note_newest ON note (updated_at DESC, id DESC)"));
    return true;
}

Note *NoteStore::noteFor(qint64 id, const QString &title, const QString &content, qint64 updatedMs)
{
    for (Note *note : std::as_const(m_notes)) {
        if (note->id() == id)
            return note;
    }
    auto *note = new Note(id, title, content, QDateTime::fromMSecsSinceEpoch(updatedMs, Qt::UTC), this);
    m_notes.append(note);
    m_stored.insert(id, content);
    return note;
}

namespace {

// A file made elsewhere may hold its text as UTF-16; then SQLite converts it.
bool storedAsUtf8(const QSqlDatabase &db)
{
    QSqlQuery encoding(db);
    return encoding.exec(QStringLiteral("PRAGMA encoding")) && encoding.next()
        && encoding.value(0).toString() == QLatin1String("UTF-8");
}

} // namespace

Note *NoteStore::loadOrCreate()
{
    // The note once read stays the one to edit: reading the record again would cost a read
    // of the whole text each time (the sync engine asks every half second).
    if (!m_notes.isEmpty())
        return m_notes.first();
    if (m_reading) {
        QElapsedTimer waited;
        waited.start();
        std::optional<NoteReading::Record> read = m_reading->take();
        m_reading.reset();
        // Read after the store opened: it is the stored note unless another connection
        // wrote since then (nothing of this store's writes before the note is handed out).
        const qint64 version = dataVersion(QSqlDatabase::database(m_connection, false));
        if (read && version >= 0 && version == m_dataVersion) {
            // Where a long start goes: this line tells whether the read held up the window.
            qCInfo(lcStore).noquote() << "[store] note read in" << read->readingMs << "ms, waited for"
                                      << waited.elapsed() << "ms";
            return noteFor(read->id, read->title, read->content, read->updatedMs);
        }
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    // The newest record is picked by its id alone, then read by its key: sorting whole rows
    // would copy the note's text through a temporary sort. The text comes as its stored UTF-8
    // bytes, decoded here rather than character by character inside SQLite. At 10 MB the two
    // were over half a second of the start, before the window can show.
    const bool utf8 = storedAsUtf8(db);
    const bool fetched = q.exec(utf8 ? QStringLiteral("SELECT id, title, CAST(content AS BLOB), updated_at FROM note"
                                                      " WHERE id = (SELECT id FROM note"
                                                      " ORDER BY updated_at DESC, id DESC LIMIT 1)")
                                     : QStringLiteral("SELECT id, title, content, updated_at FROM note"
                                                      " WHERE id = (SELECT id FROM note"
                                                      " ORDER BY updated_at DESC, id DESC LIMIT 1)"));
    if (fetched && q.next()) {
        QString content = utf8 ? QString::fromUtf8(q.value(2).toByteArray()) : q.value(2).toString();
        // Decoding reserves a unit per byte, and Japanese takes three bytes a unit: a note
        // only read would hold up to twice its size in spare room for as long as it is kept.
        // (Shrinking a block this large hands its pages back without copying the text.)
        content.squeeze();
        return noteFor(q.value(0).toLongLong(), q.value(1).toString(), content, q.value(3).toLongLong());
    }

    QString insertError;
    Problem insertProblem = Problem::Other;
    if (fetched) {
        const qint64 nowMs = m_clock.nowMs();
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO note (title, content, updated_at) VALUES ('', '', ?)"));
        insert.addBindValue(nowMs);
        if (insert.exec())
            return noteFor(insert.lastInsertId().toLongLong(), QString(), QString(), nowMs);
        insertError = insert.lastError().text();
        insertProblem = problemOf(insert.lastError());
    }

    // The records could not be read (or no record could be made): hand out a note that is
    // never written, so nothing empty can be stored over the real one.
    const QString reason = fetched ? insertError : q.lastError().text();
    qCWarning(lcStore).noquote() << "[store] cannot read the note:" << reason;
    if (!m_fetchFailed) {
        m_fetchFailed = true;
        m_lastError = reason;
        m_lastProblem = fetched ? insertProblem : problemOf(q.lastError());
        emit fetchFailedChanged();
    }
    if (!m_transient)
        m_transient = new Note(0, QString(), QString(), m_clock.now(), this);
    return m_transient;
}

bool NoteStore::refuseTransientChanges(QString *failure, Problem *problem) const
{
    if (!m_transient || !m_transient->hasUnsavedChanges())
        return false;
    *failure = QStringLiteral("the note could not be read, so changes are not written over it");
    *problem = Problem::Other;
    return true;
}

bool NoteStore::save(QString *error)
{
    // A write still running in the background goes first, so an older text can never land
    // over the one written here.
    if (m_writer) {
        m_writer->waitUntilIdle();
        takeBackgroundOutcomes();
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QString failure;
    Problem problem = Problem::None;
    refuseTransientChanges(&failure, &problem);

    for (Note *note : std::as_const(m_notes)) {
        if (!note->hasUnsavedChanges())
            continue;
        QString noteFailure;
        m_watch->handedOver(note->id(), note->m_version);
        const bool written = writeRecord(db, note->id(), note->content(), note->updatedAt().toMSecsSinceEpoch(),
                                         &noteFailure, &problem);
        m_watch->finished(note->id(), note->m_version, written);
        if (!written) {
            failure = noteFailure;
            continue;
        }
        note->m_dirty = false;
        m_handedOver.remove(note->id());
        m_stored.insert(note->id(), note->content());
    }
    m_lastError = failure;
    m_lastProblem = failure.isEmpty() ? Problem::None : problem;
    if (error)
        *error = failure;
    if (!failure.isEmpty())
        qCWarning(lcStore).noquote() << "[store] save failed:" << failure;
    return failure.isEmpty();
}

void NoteStore::saveInBackground()
{
    if (!m_writer) {
        save();
        return;
    }
    QString failure;
    Problem problem = Problem::None;
    if (refuseTransientChanges(&failure, &problem)) {
        m_lastError = failure;
        m_lastProblem = problem;
        emit backgroundSaveFinished(false);
    }
    for (Note *note : std::as_const(m_notes)) {
        if (!note->hasUnsavedChanges())
            continue;
        const auto handedOver = m_handedOver.constFind(note->id());
        if (handedOver != m_handedOver.cend() && *handedOver == note->m_version)
            continue;
        m_handedOver.insert(note->id(), note->m_version);
        m_watch->handedOver(note->id(), note->m_version);
        m_writer->write({note->id(), note->content(), note->updatedAt().toMSecsSinceEpoch(), note->m_version});
    }
}

NoteOnDisk NoteStore::onDisk(const Note *note) const
{
    if (!note || !note->hasUnsavedChanges())
        return {};
    return NoteOnDisk(m_watch, note->id(), note->m_version);
}

void NoteStore::takeFinishedWrites()
{
    if (m_writer)
        takeBackgroundOutcomes();
}

QString NoteStore::storedContent(const Note *note) const
{
    return note ? m_stored.value(note->id()) : QString();
}

void NoteStore::takeBackgroundOutcomes()
{
    const QList<NoteRecordWriter::Outcome> outcomes = m_writer->takeOutcomes();
    if (outcomes.isEmpty())
        return;
    QHash<qint64, const NoteRecordWriter::Outcome *> lastOfNote;
    for (const NoteRecordWriter::Outcome &outcome : outcomes) {
        lastOfNote.insert(outcome.record.id, &outcome);
        if (!outcome.error.isEmpty()) {
            qCWarning(lcStore).noquote() << "[store] background save failed:" << outcome.error;
            continue;
        }
        m_stored.insert(outcome.record.id, outcome.record.content);
        for (Note *note : std::as_const(m_notes)) {
            if (note->id() == outcome.record.id && note->m_version == outcome.record.version)
                note->m_dirty = false;
        }
    }
    QString failure;
    Problem problem = Problem::None;
    for (const NoteRecordWriter::Outcome *outcome : std::as_const(lastOfNote)) {
        if (outcome->error.isEmpty())
            continue;
        failure = outcome->error;
        problem = outcome->problem;
        // Not written: the next save hands it over again.
        if (m_handedOver.value(outcome->record.id) == outcome->record.version)
            m_handedOver.remove(outcome->record.id);
    }
    m_lastError = failure;
    m_lastProblem = problem;
    emit backgroundSaveFinished(failure.isEmpty());
}
