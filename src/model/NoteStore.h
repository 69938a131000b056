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

    // The note to edit: the record with the newest updatedAt (ties: the newest record), or a
    // new empty one when the store holds none. When the records cannot be read, the result
    // is a transient empty note that save() refuses to write, so an empty record can never
    // hide the real note at a later launch.
    Note *loadOrCreate();

    // Writes every changed note. False, with `error` set, when anything could not be
    // written; nothing is reported as saved that was not.
    bool save(QString *error = nullptr);
    QString lastError() const { return m_lastError; }

signals:
    void fetchFailedChanged();

private:
    bool openAt(const QString &path, QString *error);
    Note *noteFor(qint64 id, const QString &title, const QString &content, qint64 updatedMs);

    const Clock &m_clock;
    QString m_connection;
    bool m_persistent = false;
    bool m_fetchFailed = false;
    QString m_openError;
    QString m_lastError;
    QList<Note *> m_notes;
    Note *m_transient = nullptr;
};
