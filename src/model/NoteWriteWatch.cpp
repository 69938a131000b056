/*
 * Tracks, per note id and under one mutex, the newest version handed to a write and the newest
 * version written. finished() updates both and then wakes every waiter, which rechecks whether its
 * own version has settled.
 */
#include "model/NoteWriteWatch.h"

#include <algorithm>

void NoteWriteWatch::handedOver(qint64 id, quint64 version)
{
    std::lock_guard lock(m_mutex);
    Progress &progress = m_notes[id];
    progress.onItsWay = std::max(progress.onItsWay, version);
}

void NoteWriteWatch::finished(qint64 id, quint64 version, bool ok)
{
    {
        std::lock_guard lock(m_mutex);
        Progress &progress = m_notes[id];
        if (ok)
            progress.onDisk = std::max(progress.onDisk, version);
        // A newer version handed over meanwhile is still on its way.
        if (version >= progress.onItsWay)
            progress.onItsWay = 0;
    }
    m_changed.notify_all();
}

bool NoteWriteWatch::settled(const Progress &progress, quint64 version) const
{
    // Settled when the version is on disk or no write at or above it is still pending. For
    // example, after a failed write of 5, onDisk stays 3 and onItsWay drops to 0, so a wait for 5
    // ends and returns false.
    return progress.onDisk >= version || progress.onItsWay < version;
}

bool NoteWriteWatch::isOnDisk(qint64 id, quint64 version) const
{
    std::lock_guard lock(m_mutex);
    return m_notes.value(id).onDisk >= version;
}

bool NoteWriteWatch::waitUntilOnDisk(qint64 id, quint64 version) const
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return settled(m_notes.value(id), version); });
    return m_notes.value(id).onDisk >= version;
}
