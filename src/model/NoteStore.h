#pragma once

#include <QObject>
#include <QString>

class Clock;
class Note;

// Keeps the one Note in an SQLite database (WAL, synchronous=FULL). When the file cannot be
// opened the store runs in memory, and says so: isPersistent() is false and openError()
// tells why, so the application can warn that changes will not be kept. The unopenable
// file is never deleted or recreated.
//
// The store is healthy when it is persistent and no fetch failed; the sync client runs
// only against a healthy store.
class NoteStore : public QObject
{
    Q_OBJECT
public:
    // What kind of trouble an error text describes, for the user's explanation of it.
    enum class Problem {
        None,
        NotAFile,     // something other than a file where the database should be
        NoPermission, // the file or its folder cannot be read or written
        Corrupt,      // the file is damaged or not a note database at all
        NewerVersion, // written by a newer version of the application
        DiskFull,     // no room left on the disk
        Other,
    };
    // The kind of an SQLite result code (primary or extended).
    static Problem problemOfSqliteCode(int code);

    // Opens (or creates) the database at `databasePath`. An empty path means
    // "notes.sqlite" in the application data folder.
    explicit NoteStore(const QString &databasePath = QString(), QObject *parent = nullptr);
    NoteStore(const QString &databasePath, const Clock &clock, QObject *parent = nullptr);
    ~NoteStore() override;

    static QString defaultPath();

    bool isPersistent() const { return m_persistent; }
    bool fetchFailed() const { return m_fetchFailed; }
    bool isHealthy() const { return m_persistent && !m_fetchFailed; }
    // Why the database file could not be used; empty when it opened.
    QString openError() const { return m_openError; }
    Problem openProblem() const { return m_openProblem; }

    // The note to edit: the record with the newest updatedAt (ties: the newest record), or a
    // new empty one when the store holds none. When the records cannot be read, the result
    // is a transient empty note that save() refuses to write, so an empty record can never
    // hide the real note at a later launch.
    Note *loadOrCreate();

    // Writes every changed note. False, with `error` set, when anything could not be
    // written; nothing is reported as saved that was not.
    bool save(QString *error = nullptr);
    QString lastError() const { return m_lastError; }
    Problem lastProblem() const { return m_lastProblem; }

signals:
    void fetchFailedChanged();

private:
    bool openAt(const QString &path, QString *error, Problem *problem);
    Note *noteFor(qint64 id, const QString &title, const QString &content, qint64 updatedMs);

    const Clock &m_clock;
    QString m_connection;
    bool m_persistent = false;
    bool m_fetchFailed = false;
    QString m_openError;
    Problem m_openProblem = Problem::None;
    QString m_lastError;
    Problem m_lastProblem = Problem::None;
    QList<Note *> m_notes;
    Note *m_transient = nullptr;
};
