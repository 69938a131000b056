#include "sync/CloudSyncEngine.h"

#include "sync/CloudSyncEngineTexts.h"
#include "foundation/Log.h"
#include "model/JournalLogic.h"
#include "model/TearLine.h"
#include "sync/SyncCompareAndSet.h"
#include "sync/SyncRecordSeal.h"
#include "sync/SyncSnapshot.h"

#include <algorithm>

// What the relay sends: pages of records, changes of other devices, errors; the remote
// apply, the first merge of a joining device and the launch audit.

using namespace CloudSyncEngineTexts;

// ---- server messages and remote apply -----------------------------------------------

void CloudSyncEngine::handleServer(const SyncServerMessage &message)
{
    std::visit(
        [this](const auto &body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, SyncServerMessage::Records>)
                onRecords(body);
            else if constexpr (std::is_same_v<T, SyncServerMessage::Changed>)
                onChanged(body);
            else if constexpr (std::is_same_v<T, SyncServerMessage::PushResult>)
                onPushResult(body);
            else
                onError(body);
        },
        message.body);
}

void CloudSyncEngine::onRecords(const SyncServerMessage::Records &page)
{
    const bool lastPage = !page.hasMore;
    if (lastPage && m_openAnswers > 0)
        --m_openAnswers;
    if (m_staleAnswers > 0) {
        if (lastPage)
            --m_staleAnswers;
        return;
    }

    const qint64 floor = std::max(m_syncState.lastServerRev, m_syncState.maxAcceptedRev);
    if (page.latestRev < floor) {
        // The relay lost data or was reset: ask for everything and re-send what it lacks.
        // Its revisions start again: the ones kept as push bases name other versions now,
        // so pushes name none it could match until each record is taken in again.
        m_syncState.lastServerRev = 0;
        m_syncState.maxAcceptedRev = 0;
        m_syncState.baseRevs.clear();
        saveState();
        m_initialBuffer.clear();
        m_staleAnswers = m_openAnswers; // the rest of this answer and any other
        m_answerBlocked = false;
        m_launchAuditDone = false;
        m_auditAccumulator = QHash<QString, qint64>();
        sendHello(0);
        return;
    }

    if (m_pairingInProgress || m_syncState.shadow.empty()) {
        m_initialBuffer.append(page.records);
        if (lastPage)
            performInitialMerge(page.latestRev);
        return;
    }

    if (m_auditAccumulator) {
        for (const SyncRecord &record : page.records) {
            qint64 &seen = (*m_auditAccumulator)[record.id];
            seen = std::max(seen, record.updatedAt);
        }
    }
    if (applyRemoteRecords(page.records, SyncEngineCore::RemoteOrigin::Server) == ApplyOutcome::Blocked)
        m_answerBlocked = true;
    if (!lastPage)
        return;
    if (m_answerBlocked) {
        // Nothing of this answer may count as taken in; the next hello asks again.
        m_answerBlocked = false;
        if (m_auditAccumulator) {
            m_auditAccumulator.reset();
            m_launchAuditDone = false;
        }
        saveState();
        return;
    }
    m_syncState.lastServerRev = std::max(m_syncState.lastServerRev, page.latestRev);
    resolveAuditIfNeeded();
    saveState();
    flushOutbox();
}

void CloudSyncEngine::onChanged(const SyncServerMessage::Changed &changed)
{
    // While pairing the shadow is empty: applying against it would drop every local
    // section. The merge takes the space's records from the hello answer instead.
    if (m_pairingInProgress || m_syncState.shadow.empty())
        return;
    if (changed.prevRev != m_syncState.lastServerRev) {
        // A gap before these records: they are taken in all the same, since a version
        // they replace may be gone from the relay by the time the answer comes and a
        // queued edit here must be merged with them, and the gap is asked for.
        applyRemoteRecords(changed.records, SyncEngineCore::RemoteOrigin::Changed);
        sendHello(m_syncState.lastServerRev);
        return;
    }
    qint64 newRev = changed.prevRev;
    for (const SyncRecord &record : changed.records)
        newRev = std::max(newRev, record.rev);
    // Without credentials or a healthy store nothing can be applied; the revision stays,
    // so the next change (or hello) brings these records again.
    if (!changed.records.isEmpty() && (!m_deps.contentSourceHealthy() || !m_deps.credentialsProvider()))
        return;
    m_syncState.lastServerRev = newRev;
    // An apply saves the state itself, the new revision in it: a second copy of a long
    // note's state for the writer would cost the window another millisecond or more.
    if (applyRemoteRecords(changed.records, SyncEngineCore::RemoteOrigin::Changed) != ApplyOutcome::Applied)
        saveState();
}

void CloudSyncEngine::onError(const SyncServerMessage::Error &error)
{
    if (error.code == QLatin1String("unsupported_version")) {
        setLastError(kUpdateNeeded);
        setState(State::Error);
        stopConnectionOnly();
        return;
    }
    setLastError(error.message && !error.message->isEmpty() ? *error.message : error.code);
    if (!error.pushId && m_openAnswers > 0) {
        // The relay ends a hello answer it cannot read with an error in place of its
        // remaining pages; an answer counted as open forever would make every later one
        // look stale while pairing.
        --m_openAnswers;
        m_staleAnswers = std::min(m_staleAnswers, m_openAnswers);
    }
}

std::optional<QList<DecryptedRecord>> CloudSyncEngine::decryptRecords(const QList<SyncRecord> &records)
{
    const std::optional<CloudSyncCredentials> credentials = m_deps.credentialsProvider();
    if (!credentials)
        return std::nullopt;
    QList<DecryptedRecord> opened;
    int failures = 0;
    for (const SyncRecord &record : records) {
        auto result = SyncRecordSeal::open(record, credentials->keyData);
        if (auto *decrypted = std::get_if<DecryptedRecord>(&result))
            opened.append(std::move(*decrypted));
        else
            ++failures;
    }
    if (failures == 0)
        return opened;
    setLastError(opened.isEmpty() ? kKeyMismatch : kTampered);
    if (opened.isEmpty())
        return std::nullopt;
    return opened;
}

bool CloudSyncEngine::canWriteNote()
{
    if (m_deps.contentSourceHealthy())
        return true;
    qCWarning(lcCloudSync) << "[cloudsync] note store unhealthy: remote changes not applied";
    return false;
}

CloudSyncEngine::ApplyOutcome CloudSyncEngine::applyRemoteRecords(const QList<SyncRecord> &records,
                                                                  SyncEngineCore::RemoteOrigin origin)
{
    if (records.isEmpty())
        return ApplyOutcome::Nothing;
    if (!canWriteNote() || !m_deps.credentialsProvider())
        return ApplyOutcome::Blocked;
    const std::optional<QList<DecryptedRecord>> decrypted = decryptRecords(records);
    if (!decrypted || decrypted->isEmpty())
        return ApplyOutcome::Nothing;

    emit willApplyRemote();
    noteContentDidChange(readNote());
    const SyncDocument &doc = m_poll.cut(readNote());
    const qint64 now = nowMs();
    SyncEngineCore::RemoteApplyContext context{[this](const QString &id) { return m_bases.text(id); }, now,
                                               [this](const QString &id) { return m_bases.replacedText(id); }};
    context.unansweredPush = [this](const QString &id) {
        return m_pushes.isUnanswered(id, SyncCompareAndSet::baseRevFor(m_syncState, id));
    };
    // Right after the poll the shadow is usually the one its diff of this very note left:
    // the apply then looks at the records' sections only.
    context.noteFollowsShadow = m_poll.followsShadow();
    SyncEngineCore::RemoteApplyEffects effects;
    const std::optional<SyncDocument> rebuilt =
        SyncEngineCore::applyRemote(*decrypted, doc, m_syncState, origin, context, &effects);
    if (!effects.noteStillFollowsShadow)
        m_poll.forgetShadow();
    if (rebuilt) {
        const QString joined = SyncSnapshot::join(*rebuilt);
        if (effects.noteStillFollowsShadow)
            m_poll.followApplied(joined, *rebuilt);
        writeNote(joined);
        m_lastSeenContent = joined;
    }
    m_bases.agree(effects.agreed);
    m_bases.setReplaced(effects.mergedUnseen);
    m_bases.forget(effects.deletedAgreed);
    saveState();
    touchLastSyncDate();
    if (!effects.queued.isEmpty()) {
        // Merges and edits kept over a deletion are new local edits: sent like typing.
        qCInfo(lcCloudSync).noquote() << QStringLiteral("[cloudsync] 同時に変更されたセクション %1 件を統合しました")
                                             .arg(effects.queued.size());
        if (!m_oldestPendingEdit)
            m_oldestPendingEdit = now;
        schedulePush();
    }
    return ApplyOutcome::Applied;
}

void CloudSyncEngine::performInitialMerge(qint64 latestRev)
{
    const QList<SyncRecord> buffered = std::exchange(m_initialBuffer, {});
    m_auditAccumulator.reset();
    if (!canWriteNote())
        return; // pairing stays on; the next hello answer tries again
    const std::optional<QList<DecryptedRecord>> cloud = decryptRecords(buffered);
    if (!cloud)
        return;

    emit willApplyRemote();
    const QString content = readNote();
    const qint64 now = nowMs();
    const QString backfilled = JournalLogic::backfillSectionIds(content, [this] { return newId(); }).content;
    const QString local = SyncSnapshot::join(
        SyncSnapshot::resolveDuplicateIds(SyncSnapshot::split(backfilled), {}, [this] { return newId(); }).doc);
    SyncEngineCore::UnionMergeResult merged = SyncEngineCore::unionMerge(
        *cloud, local, m_deviceId, now, [this] { return newId(); },
        [](qint64 ms, const QString &id) {
            return TearLine::marker(QDateTime::fromSecsSinceEpoch(ms / 1000, Qt::UTC), id, {});
        });

    m_syncState = std::move(merged.state);
    m_poll.forgetShadow();
    m_syncState.lastServerRev = std::max(m_syncState.lastServerRev, latestRev);
    m_bases.clear();
    // The cloud's versions are the bases of the next merges: their revisions are in the
    // new state, their texts kept here (the highest revision of each id).
    QHash<QString, const DecryptedRecord *> newest;
    for (const DecryptedRecord &record : *cloud) {
        const DecryptedRecord *&kept = newest[record.id];
        if (!kept || record.rev > kept->rev || (record.rev == kept->rev && record.updatedAt >= kept->updatedAt))
            kept = &record;
    }
    QHash<QString, QString> cloudTexts;
    for (const DecryptedRecord *record : std::as_const(newest)) {
        if (!record->deleted)
            cloudTexts.insert(record->id, record->plaintext);
    }
    m_bases.agree(cloudTexts);
    m_pushes.clear();
    // The note first: the state written after it waits until the merged note is on disk.
    if (merged.content != content)
        writeNote(merged.content);
    saveState();
    m_lastSeenContent = merged.content;
    m_pairingInProgress = false;
    m_launchAuditDone = true; // the merge took the relay's whole space in
    touchLastSyncDate();
    flushOutbox();
}

void CloudSyncEngine::resolveAuditIfNeeded()
{
    if (!m_auditAccumulator)
        return;
    if (!canWriteNote()) {
        m_auditAccumulator.reset();
        return; // still owed: the next connection audits again
    }
    const QHash<QString, qint64> serverUpdatedAt = std::move(*m_auditAccumulator);
    m_auditAccumulator.reset();
    m_launchAuditDone = true;

    emit willApplyRemote();
    noteContentDidChange(readNote());
    const SyncDocument doc = m_poll.cut(readNote());
    const QList<OutboxEntry> requeued = SyncEngineCore::rollbackResend(serverUpdatedAt, doc, m_syncState);
    if (!requeued.isEmpty()) {
        QStringList ids;
        for (const OutboxEntry &entry : requeued)
            ids.append(entry.id);
        qCInfo(lcCloudSync).noquote() << QStringLiteral("[cloudsync] 整合性監査: サーバが失った %1 件を再送します(%2)")
                                             .arg(requeued.size())
                                             .arg(ids.join(QLatin1Char(',')));
    }
}

