#include "model/NoteStore.h"

#include "foundation/AppPaths.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "model/Note.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace {

constexpr int kSchemaVersion = 1;

QString nextConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("narvelo-notes-%1").arg(++counter);
}

NoteStore::Problem problemOf(const QSqlError &error)
{
    bool numeric = false;
    const int code = error.nativeErrorCode().toInt(&numeric);
    return numeric ? NoteStore::problemOfSqliteCode(code) : NoteStore::Problem::Other;
}

bool exec(QSqlDatabase &db, const QString &sql, QString *error, NoteStore::Problem *problem)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    *error = q.lastError().text();
    *problem = problemOf(q.lastError());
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

} // namespace

NoteStore::NoteStore(const QString &databasePath, QObject *parent)
    : NoteStore(databasePath, Clock::system(), parent)
{
}

NoteStore::NoteStore(const QString &databasePath, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_connection(nextConnectionName())
{
    const QString path = databasePath.isEmpty() ? defaultPath() : databasePath;
    QString error;
    Problem problem = Problem::Other;
    if (!path.isEmpty() && openAt(path, &error, &problem)) {
        m_persistent = true;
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
    if (!ok)
        db.close();
    return ok;
}

Note *NoteStore::noteFor(qint64 id, const QString &title, const QString &content, qint64 updatedMs)
{
    for (Note *note : std::as_const(m_notes)) {
        if (note->id() == id)
            return note;
    }
    auto *note = new Note(id, title, content, QDateTime::fromMSecsSinceEpoch(updatedMs, Qt::UTC), this);
    m_notes.append(note);
    return note;
}

Note *NoteStore::loadOrCreate()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    const bool fetched = q.exec(QStringLiteral(
        "SELECT id, title, content, updated_at FROM note ORDER BY updated_at DESC, id DESC LIMIT 1"));
    if (fetched && q.next())
        return noteFor(q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                       q.value(3).toLongLong());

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

bool NoteStore::save(QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QString failure;
    Problem problem = Problem::None;
    if (m_transient && m_transient->hasUnsavedChanges()) {
        failure = QStringLiteral("the note could not be read, so changes are not written over it");
        problem = Problem::Other;
    }

    for (Note *note : std::as_const(m_notes)) {
        if (!note->hasUnsavedChanges())
            continue;
        QSqlQuery q(db);
        q.prepare(QStringLiteral("UPDATE note SET content = ?, updated_at = ? WHERE id = ?"));
        q.addBindValue(note->content());
        q.addBindValue(note->updatedAt().toMSecsSinceEpoch());
        q.addBindValue(note->id());
        if (!q.exec() || q.numRowsAffected() != 1) {
            failure = q.lastError().isValid() ? q.lastError().text()
                                              : QStringLiteral("the note record is missing");
            problem = q.lastError().isValid() ? problemOf(q.lastError()) : Problem::Other;
            continue;
        }
        note->m_dirty = false;
    }
    m_lastError = failure;
    m_lastProblem = problem;
    if (error)
        *error = failure;
    if (!failure.isEmpty())
        qCWarning(lcStore).noquote() << "[store] save failed:" << failure;
    return failure.isEmpty();
}
