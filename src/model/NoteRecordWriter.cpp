#include "model/NoteRecordWriter.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

QString nextConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("narvelo-note-writer-%1").arg(++counter);
}

} // namespace

NoteRecordWriter::NoteRecordWriter(const QString &databasePath, std::function<void()> written,
                                   std::shared_ptr<NoteWriteWatch> watch)
    : m_path(databasePath)
    , m_connection(nextConnectionName())
    , m_written(std::move(written))
    , m_watch(std::move(watch))
    , m_thread([this] { run(); })
{
}

NoteRecordWriter::~NoteRecordWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void NoteRecordWriter::write(Record record)
{
    {
        std::lock_guard lock(m_mutex);
        const auto older = std::find_if(m_waiting.begin(), m_waiting.end(),
                                        [&record](const Record &waiting) { return waiting.id == record.id; });
        if (older != m_waiting.end())
            *older = std::move(record);
        else
            m_waiting.push_back(std::move(record));
    }
    m_wake.notify_one();
}

void NoteRecordWriter::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_waiting.empty() && !m_busy; });
}

QList<NoteRecordWriter::Outcome> NoteRecordWriter::takeOutcomes()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_outcomes, {});
}

void NoteRecordWriter::run()
{
    for (;;) {
        Record record;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            if (m_waiting.empty())
                break;
            record = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_busy = true;
        }
        Outcome outcome = writeOne(std::move(record));
        const qint64 id = outcome.record.id;
        const quint64 version = outcome.record.version;
        const bool ok = outcome.error.isEmpty();
        {
            std::lock_guard lock(m_mutex);
            m_outcomes.append(std::move(outcome));
            m_busy = false;
        }
        // After the outcome is there to take: whoever learns from the watch that the
        // version is on disk finds it among the outcomes (NoteStore::takeFinishedWrites).
        if (m_watch)
            m_watch->finished(id, version, ok);
        m_idle.notify_all();
        if (m_written)
            m_written();
    }
    if (m_opened)
        QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
}

// The connection is opened on the writer's thread, the only thread allowed to use it, on
// the first write; a connection that fails to open is tried again at the next write.
NoteRecordWriter::Outcome NoteRecordWriter::writeOne(Record record)
{
    Outcome outcome;
    outcome.record = std::move(record);
    QSqlDatabase db = QSqlDatabase::contains(m_connection)
                          ? QSqlDatabase::database(m_connection, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (!m_opened) {
        db.setDatabaseName(m_path);
        QSqlQuery durability(db);
        m_opened = db.open() && durability.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        if (!m_opened) {
            const QSqlError error = db.isOpen() ? durability.lastError() : db.lastError();
            outcome.error = error.text();
            outcome.problem = NoteStore::problemOf(error);
            db.close();
            return outcome;
        }
    }
    if (NoteStore::writeRecord(db, outcome.record.id, outcome.record.content, outcome.record.updatedMs,
                               &outcome.error, &outcome.problem)) {
        // The pages just written are copied into the database file and the log emptied
        // here, while the user types on: otherwise the last connection's close does it
        // (some 15 ms and a disk sync at 10 MB, at quit). The record is durable either
        // way; a checkpoint that cannot finish now is left to the next one. It never waits
        // for a reader (another connection in a read transaction): the driver's busy wait
        // would hold this save's outcome, and the next save, for seconds.
        QSqlQuery checkpoint(db);
        const bool asked = checkpoint.exec(QStringLiteral("PRAGMA busy_timeout")) && checkpoint.next();
        const int busyWaitMs = asked ? checkpoint.value(0).toInt() : 0;
        if (asked)
            checkpoint.exec(QStringLiteral("PRAGMA busy_timeout=0"));
        checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        if (asked) // the writes themselves still wait for a writer as before
            checkpoint.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(busyWaitMs));
    }
    return outcome;
}
