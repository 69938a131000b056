#include "sync/CloudSyncEngine.h"

#include "sync/CloudSyncEngineTexts.h"
#include "foundation/AppSettings.h"
#include "sync/SyncCompareAndSet.h"
#include "sync/SyncRecordSeal.h"
#include "sync/SyncStateWriter.h"

#include <QUuid>

// Local changes taken in from the note, and the push: sealing the queue, naming each
// op's base, and what a push result leaves queued (a refused op merged and sent again).

using namespace CloudSyncEngineTexts;

// ---- local changes and push ----------------------------------------------------------

void CloudSyncEngine::noteContentDidChange(const QString &content)
{
    if (!m_stateLoaded || m_pairingInProgress || !m_deps.contentSourceHealthy())
        return;
    const qint64 now = nowMs();
    const SyncPoll::Result poll = m_poll.take(content, m_lastSeenContent, m_syncState, now, [this] { return newId(); });
    if (poll.same)
        return;
    m_lastSeenContent = poll.content;
    if (poll.repaired)
        writeNote(poll.content);
    // Reading every reference of a long note takes a few ms; it runs in a turn of its own,
    // so the diff and the state write of this poll and the search for references never
    // add up in one frame. It reads the newest text seen by then.
    m_refsTimer->start(std::chrono::milliseconds(0), [this] {
        if (!m_stopped)
            reportAttachmentRefs(m_lastSeenContent);
    });
    if (poll.queued.isEmpty())
        return;
    if (!m_oldestPendingEdit)
        m_oldestPendingEdit = now;
    m_pushes.resetRefusals(); // a new edit is pushed as usual
    saveState();
    schedulePush();
}

void CloudSyncEngine::reportAttachmentRefs(const QString &content)
{
    if (!m_deps.settings->boolean(kEnabledKey, false) || !m_deps.attachmentRefs)
        return;
    const QStringList refs = m_deps.attachmentRefs(content);
    if (m_lastReportedRefs && *m_lastReportedRefs == refs)
        return;
    m_lastReportedRefs = refs;
    m_deps.transport->send(SyncClientMessage::attachRefs(refs));
}

void CloudSyncEngine::schedulePush()
{
    int waitMs = m_deps.intervals.pushDebounceMs;
    if (m_pushes.refusalsInARow() > 0) {
        // A merge of a refused push goes out again, later with each refusal in a row.
        const std::optional<int> retry = SyncCompareAndSet::retryWaitMs(m_pushes.refusalsInARow(), waitMs);
        if (!retry)
            return;
        waitMs = *retry;
    } else if (m_oldestPendingEdit && nowMs() - *m_oldestPendingEdit >= m_deps.intervals.pushCapMs) {
        flushOutbox();
        return;
    }
    m_pushTimer->start(std::chrono::milliseconds(waitMs), [this] {
        if (!m_stopped)
            flushOutbox();
    });
}

void CloudSyncEngine::flushOutbox()
{
    m_oldestPendingEdit.reset();
    // While a hello answer is coming in the relay may hold versions not yet taken in here;
    // a push now could replace one unseen, and its lines with it. The answer's last page
    // pushes.
    if (m_syncState.outbox.isEmpty() || m_openAnswers > 0)
        return;
    if (!outboxIsOnDisk()) {
        // The write that lands it pushes. A write that failed is tried again here (and
        // with every newer state).
        m_pushAwaitsStateFile = true;
        if (m_syncState.outbox != m_outboxHandedIn || m_stateWriter->isIdle())
            saveState();
        return;
    }
    const std::optional<CloudSyncCredentials> credentials = m_deps.credentialsProvider();
    if (!credentials)
        return;
    QList<SyncRecordOp> ops;
    QHash<QString, OutboxEntry> carried;
    QHash<QString, std::optional<qint64>> named;
    for (const OutboxEntry &entry : std::as_const(m_syncState.outbox)) {
        std::optional<SyncRecordOp> op = SyncRecordSeal::seal(entry, credentials->keyData, m_deviceId);
        if (!op)
            continue;
        if (op->ciphertext.size() > SyncRecordSeal::kMaxCiphertextBase64) {
            setLastError(tooLargeText(entry.id));
            continue;
        }
        op->baseRev = SyncCompareAndSet::baseRevFor(m_syncState, entry.id);
        named.insert(entry.id, op->baseRev);
        carried.insert(entry.id, entry);
        ops.append(std::move(*op));
    }
    if (ops.isEmpty())
        return;
    const QString pushId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_pushes.sent(pushId, carried, named);
    m_deps.transport->send(SyncClientMessage::push(pushId, ops));
}

void CloudSyncEngine::onPushResult(const SyncServerMessage::PushResult &result)
{
    const QHash<QString, OutboxEntry> carried = m_pushes.answered(result.pushId);
    // Only the version this push carried leaves the outbox; a newer edit of the same
    // section queued since stays for the next push.
    auto removeCarried = [this, &carried](const QString &id) {
        const auto sent = carried.constFind(id);
        if (sent == carried.cend())
            return;
        m_syncState.outbox.removeIf(
            [&](const OutboxEntry &entry) { return entry.id == id && entry.updatedAt <= sent->updatedAt; });
    };
    QList<qint64> revs;
    QHash<QString, QString> agreed; // the texts the relay now holds from this device
    QSet<QString> deleted;          // ... and the deletions
    for (const SyncAccepted &accepted : result.accepted) {
        // The relay holds the version this push carried (stored now, or stored from an
        // earlier push of it and answered as a repeat): its revision is the base of the next
        // push and merge, with its text, even when a newer edit has taken its place in the
        // queue since (forgetting the base would merge the next version of another device
        // without one, keeping a changed line's old form beside the new one).
        if (const auto sent = carried.constFind(accepted.id); sent != carried.cend()) {
            m_syncState.baseRevs[accepted.id] = accepted.rev;
            if (sent->deleted)
                deleted.insert(accepted.id);
            else
                agreed.insert(accepted.id, sent->plaintext);
        }
        removeCarried(accepted.id);
        revs.append(accepted.rev);
    }
    m_bases.agreePushed(agreed);
    m_bases.forget(deleted);
    SyncEngineCore::advanceAfterPushResult(revs, m_syncState);
    m_pushes.countAnswer(!result.rejected.isEmpty());
    // Refused ops leave the outbox only when the relay's versions take their place: a
    // version that cannot be opened here leaves the op queued (and refused again) rather
    // than the two devices silently apart. Text of this device that differs is merged
    // with the relay's version (and pushed again, based on it) rather than dropped.
    const std::optional<CloudSyncCredentials> credentials = m_deps.credentialsProvider();
    if (!result.rejected.isEmpty() && m_deps.contentSourceHealthy() && credentials) {
        // The refused versions leave the queue before the relay's are applied: the note's
        // text still holds them, and is merged; an edit queued since stays, to be weighed
        // against the relay's version by stamp.
        for (const SyncRecord &record : result.rejected) {
            if (std::holds_alternative<DecryptedRecord>(SyncRecordSeal::open(record, credentials->keyData)))
                removeCarried(record.id);
        }
        applyRemoteRecords(result.rejected, SyncEngineCore::RemoteOrigin::PushRejected);
    }
    saveState();
    touchLastSyncDate();
}

