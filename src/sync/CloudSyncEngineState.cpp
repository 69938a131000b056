#include "sync/CloudSyncEngine.h"

#include "sync/CloudSyncEngineTexts.h"
#include "sync/SyncStateFile.h"
#include "sync/SyncStateWriter.h"

// The sync state in memory and its file: loading it, handing each change to the writer's
// thread, and the note the state describes, which must be on disk before the state is.

using namespace CloudSyncEngineTexts;

void CloudSyncEngine::ensureStateLoaded()
{
    if (m_stateLoaded)
        return;
    m_stateLoaded = true;
    m_stateWriter->finish(); // a file still being written is read whole
    SyncStateFile::ReadResult read = SyncStateFile::read(m_deps.statePath, nowMs());
    if (read.state)
        m_syncState = std::move(*read.state);
    m_poll.forgetShadow();
    // Pushes of the last run that got no answer may have been taken by the relay.
    m_pushes.load();
}

// The state in memory is the engine's; the file follows it on the writer's thread, a
// newer state taking the place of one still waiting. That the file may lag is safe for
// everything but the outbox: a version taken in from the relay, a push result or a
// revision that a crash loses is fetched again or re-sent after the launch (the relay
// keeps one version per record, and the audit re-sends what it lacks). An outbox entry is
// different: once the relay applied it, a device that forgot it would take its own edit
// for someone else's. So flushOutbox() sends only an outbox that a written state holds.
void CloudSyncEngine::saveState()
{
    if (m_syncState.outbox != m_outboxHandedIn) {
        m_outboxHandedIn = m_syncState.outbox;
        m_outboxStateNumber = m_stateWriter->nextNumber();
    }
    m_stateWriter->save(m_syncState, m_noteOnDisk);
}

QString CloudSyncEngine::readNote()
{
    QString content = m_deps.readContent();
    if (m_deps.noteOnDisk)
        m_noteOnDisk = m_deps.noteOnDisk();
    return content;
}

void CloudSyncEngine::writeNote(const QString &content)
{
    m_deps.writeContent(content);
    if (m_deps.noteOnDisk)
        m_noteOnDisk = m_deps.noteOnDisk();
}

bool CloudSyncEngine::outboxIsOnDisk() const
{
    return m_syncState.outbox == m_outboxHandedIn && m_stateWriter->savedNumber() >= m_outboxStateNumber;
}

void CloudSyncEngine::stateWritten()
{
    // A state file that cannot be written holds every push back: said on screen, tried
    // again on a timer (nothing else may change for a while), and cleared by the first
    // write that lands.
    const QString failure = m_stateWriter->lastFailure();
    const QString shown = failure.isEmpty() ? QString() : kStateFileUnwritable + failure;
    if (shown != m_stateFileError) {
        m_stateFileError = shown;
        emit lastErrorChanged();
        emit stateChanged();
    }
    if (failure.isEmpty()) {
        m_stateRetryTimer->stop();
    } else if (!m_stateRetryTimer->isActive()) {
        m_stateRetryTimer->start(std::chrono::milliseconds(m_deps.intervals.stateRetryMs), [this] {
            if (!m_stateFileError.isEmpty() && m_stateWriter->isIdle())
                saveState();
        });
    }
    if (!m_pushAwaitsStateFile || m_stopped || !outboxIsOnDisk())
        return;
    m_pushAwaitsStateFile = false;
    flushOutbox();
}
