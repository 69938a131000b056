#pragma once

#include "foundation/BackgroundRunner.h"
#include "foundation/CoalescingRunQueue.h"
#include "model/NoteWriteWatch.h"
#include "sync/SyncState.h"

#include <QString>

#include <functional>
#include <memory>

// Writes the sync state file away from the window's thread: at 10 MB of note the file is
// about 2 MB, and turning it into bytes, writing it and syncing it to disk takes about
// 10 ms. Each state handed in gets the next number; the states are written in that order,
// and one handed in while another waits takes its place, so an older state never lands
// after a newer one. The engine asks savedNumber() before it sends anything that a crash
// must not make it forget.
class SyncStateWriter
{
public:
    SyncStateWriter(QString path, std::unique_ptr<BackgroundRunner> runner);
    // Writes what is still waiting (see finish()).
    ~SyncStateWriter();

    SyncStateWriter(const SyncStateWriter &) = delete;
    SyncStateWriter &operator=(const SyncStateWriter &) = delete;

    // Hands a copy of `state` to the writer and returns its number. The copy is taken
    // here, on the caller's thread; its bytes are made and written on the writer's, once
    // `note` (the note the state describes) is on disk. When the note's write failed the
    // state is not written (it counts as a failed write): a state on disk ahead of its
    // note would make a crash look like the user deleting what the note lacks.
    quint64 save(const SyncState &state, NoteOnDisk note = {});
    // The number save() will give next.
    quint64 nextNumber() const { return m_handedIn + 1; }
    // The number of the newest state known to be on disk; 0 when none was written yet.
    // A failed write leaves it where it was (it is logged; the next state tries again).
    quint64 savedNumber() const { return m_saved; }
    // Nothing is being written or waits to be.
    bool isIdle() const { return !m_queue.isBusy(); }
    // What the newest finished write reported when it failed; empty after a success.
    QString lastFailure() const { return m_lastFailure; }
    // Blocks until every state handed in is written or has failed, and reports them.
    void finish();

    // Called on the owner's thread after each write, once savedNumber() says how it went.
    std::function<void()> onWritten;

private:
    void written(quint64 number, bool ok, const QString &error);

    QString m_path;
    CoalescingRunQueue m_queue;
    quint64 m_handedIn = 0;
    quint64 m_saved = 0;
    QString m_lastFailure;
};
