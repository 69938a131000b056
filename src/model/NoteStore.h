#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class Clock;
class Note;
class NoteOnDisk;
class NoteReading;
class NoteRecordWriter;
class NoteWriteWatch;
class QSqlDatabase;
class QSqlError;

// Keeps the one Note in an SQLite database (WAL, synchronous=FULL). Saves after a pause in
// typing go to a writer thread (saveInBackground); save() writes at once and returns only
// when everything is on disk. When the file cannot be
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
    static Problem problemOf(const QSqlError &error);
    // Writes one note record over the stored one; false, with `error` and `problem` set,
    // when it could not (a record that is gone counts as a failure).
    static bool writeRecord(QSqlDatabase &db, qint64 id, const QString &content, qint64 updatedMs,
                            QString *error, Problem *problem);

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

    // Writes every changed note, after any write still running in the background, and
    // returns when all of it is on disk. False, with `error` set, when anything could not
    // be written; nothing is reported as saved that was not.
    bool save(QString *error = nullptr);
    // Hands every changed note to the writer thread and returns at once; a note stays
    // unsaved (hasUnsavedChanges) until its write is done, and backgroundSaveFinished tells
    // how it went. A store kept in memory writes at once instead.
    void saveInBackground();
    // The text of `note` as it is on disk: its content once the last write of it finished,
    // the text it was loaded with before any.
    QString storedContent(const Note *note) const;
    // Takes in the background writes that finished now rather than when the window's
    // thread gets to their report, so that storedContent() knows of every write the
    // watch (onDisk) already counts.
    void takeFinishedWrites();
    // `note` as it stands now, to be found on disk from another thread: a sync state that
    // describes this text waits for it before it is written (see NoteWriteWatch).
    NoteOnDisk onDisk(const Note *note) const;
    QString lastError() const { return m_lastError; }
    Problem lastProblem() const { return m_lastProblem; }

signals:
    void fetchFailedChanged();
    // Background writes finished; `ok` is false when the last write of some note failed
    // (lastError and lastProblem say why). A failed note is written again at the next save.
    void backgroundSaveFinished(bool ok);

private:
    bool openAt(const QString &path, QString *error, Problem *problem);
    Note *noteFor(qint64 id, const QString &title, const QString &content, qint64 updatedMs);
    void takeBackgroundOutcomes();
    bool refuseTransientChanges(QString *failure, Problem *problem) const;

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
    // Per note id: the change count last handed to the writer, and the text on disk.
    QHash<qint64, quint64> m_handedOver;
    QHash<qint64, QString> m_stored;
    // The note's record, read on a thread of its own from the store's opening on, until
    // loadOrCreate takes it.
    std::unique_ptr<NoteReading> m_reading;
    qint64 m_dataVersion = -1; // when the reading started
    std::shared_ptr<NoteWriteWatch> m_watch; // shared with waiters that may outlive the store
    std::unique_ptr<NoteRecordWriter> m_writer; // last: stopped first, before the rest goes
};
