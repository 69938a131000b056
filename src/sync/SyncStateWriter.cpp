#include "sync/SyncStateWriter.h"

#include "foundation/Log.h"
#include "sync/SyncStateFile.h"

#include <algorithm>
#include <utility>

SyncStateWriter::SyncStateWriter(QString path, std::unique_ptr<BackgroundRunner> runner)
    : m_path(std::move(path))
    , m_queue(std::move(runner))
{
}

SyncStateWriter::~SyncStateWriter()
{
    // The owner's handler must not run from here: it may be half destroyed.
    onWritten = nullptr;
    finish();
}

quint64 SyncStateWriter::save(const SyncState &state, NoteOnDisk note)
{
    const quint64 number = ++m_handedIn;
    // The copy shares the outbox and every string with the engine's state; only the
    // shadow's tree is rebuilt (well under a millisecond for thousands of sections).
    auto copy = std::make_shared<const SyncState>(state);
    m_queue.submit([this, path = m_path, copy, number, note]() -> CoalescingRunQueue::Apply {
        // Waiting here holds up this thread only; the note's writer does not need it.
        if (!note.wait())
            return [this, number] { written(number, false, QStringLiteral("ノートの保存が終わっていません")); };
        QString error;
        const bool ok = SyncStateFile::write(path, *copy, &error);
        return [this, number, ok, error] { written(number, ok, error); };
    });
    return number;
}

void SyncStateWriter::finish()
{
    m_queue.finish();
}

void SyncStateWriter::written(quint64 number, bool ok, const QString &error)
{
    if (ok) {
        m_saved = std::max(m_saved, number);
        m_lastFailure.clear();
    } else {
        qCWarning(lcCloudSync) << "[cloudsync] state file not written:" << error;
        m_lastFailure = error;
    }
    if (onWritten)
        onWritten();
}
