#pragma once

#include <QHash>

#include <condition_variable>
#include <memory>
#include <mutex>

// Which version of each note record is on disk, for work on other threads that must not
// land before a version of the note does. The sync engine's state file describes the note
// the engine last read or wrote: on disk ahead of that note, a crash would leave a state
// in which lines the note never received look deleted by the user, and the deletion would
// be sent to every device. The store tells the watch what it hands to a write and how each
// write ended; a version counts as on disk once it or a later one of the same note is.
// Every member may be called from any thread.
class NoteWriteWatch
{
public:
    // A write of `version` of note `id` is on its way.
    void handedOver(qint64 id, quint64 version);
    // The write of `version` ended: on disk when `ok`.
    void finished(qint64 id, quint64 version, bool ok);

    bool isOnDisk(qint64 id, quint64 version) const;
    // Blocks until `version` of note `id` is on disk (true), or until no write that could put
    // it there is on its way (false: the write failed or was never handed over; the store
    // hands a failed note over again at its next save).
    bool waitUntilOnDisk(qint64 id, quint64 version) const;

private:
    struct Progress
    {
        quint64 onDisk = 0;   // the newest version written
        quint64 onItsWay = 0; // the newest version handed over and not yet written or failed
    };
    bool settled(const Progress &progress, quint64 version) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    QHash<qint64, Progress> m_notes;
};

// One version of one note to be found on disk; the default one has nothing to wait for.
class NoteOnDisk
{
public:
    NoteOnDisk() = default;
    NoteOnDisk(std::shared_ptr<const NoteWriteWatch> watch, qint64 id, quint64 version)
        : m_watch(std::move(watch))
        , m_id(id)
        , m_version(version)
    {
    }

    bool isOnDisk() const { return !m_watch || m_watch->isOnDisk(m_id, m_version); }
    // Blocks (never on the window's thread); see NoteWriteWatch::waitUntilOnDisk.
    bool wait() const { return !m_watch || m_watch->waitUntilOnDisk(m_id, m_version); }

private:
    std::shared_ptr<const NoteWriteWatch> m_watch;
    qint64 m_id = 0;
    quint64 m_version = 0;
};
