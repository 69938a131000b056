#include "sync/CloudSyncEngine.h"

#include "foundation/AppPaths.h"
#include "foundation/AppSettings.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "model/JournalLogic.h"
#include "model/Note.h"
#include "model/NoteStore.h"
#include "model/SectionId.h"
#include "model/TearLine.h"
#include "sync/CloudSyncKeychain.h"
#include "sync/ConnectionFailure.h"
#include "sync/RelayProbe.h"
#include "foundation/FileErrorText.h"
#include "sync/DeviceId.h"
#include "sync/SyncCompareAndSet.h"
#include "sync/SyncRecordSeal.h"
#include "sync/SyncSnapshot.h"
#include "sync/SyncStateFile.h"
#include "sync/SyncStateWriter.h"

#include <QNetworkInformation>
#include <QPointer>
#include <QUuid>

#include <algorithm>

namespace {

const QString kEnabledKey = QStringLiteral("sync.cloud.enabled");

const QString kUnhealthyStore =
    QStringLiteral("ローカルデータベースを開けないため、データ保護のため同期を停止しています");
const QString kNoCredentials = QStringLiteral("認証情報がありません(同期を有効化し直してください)");
const QString kTokenRefused = QStringLiteral("認証トークンが一致しません(再ペアリングしてください)");
const QString kUpdateNeeded = QStringLiteral("アプリの更新が必要です");
const QString kKeyMismatch = QStringLiteral("暗号鍵が一致しません");
const QString kTampered = QStringLiteral("サーバ上のデータが改変されている可能性があります");

const QString kStateFileUnwritable = QStringLiteral("同期の状態を保存できません。変更は送信されずに待っています: ");

QString connectionErrorText(int status)
{
    return QStringLiteral("接続エラー(HTTP %1)").arg(status);
}

QString tooLargeText(const QString &id)
{
    return QStringLiteral("1MB を超えるセクションは同期できません(id: %1)").arg(id);
}

} // namespace

CloudSyncEngine::CloudSyncEngine(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_clock(m_deps.clock ? m_deps.clock : &Clock::system())
    , m_bases(SyncBaseStore::folderBeside(m_deps.statePath))
{
    Q_ASSERT(m_deps.transport && m_deps.settings);
    if (!m_deps.makeTimer)
        m_deps.makeTimer = [] { return OneShotTimer::create(); };
    m_backoffMs = m_deps.intervals.backoffStartMs;
    m_deviceId = DeviceId::loadOrCreate(*m_deps.settings);
    m_pollTimer = m_deps.makeTimer();
    m_helloRefreshTimer = m_deps.makeTimer();
    m_pushTimer = m_deps.makeTimer();
    m_reconnectTimer = m_deps.makeTimer();
    m_refsTimer = m_deps.makeTimer();
    m_stateRetryTimer = m_deps.makeTimer();
    if (m_deps.makeProbe)
        m_probe = m_deps.makeProbe();
    m_stateWriter = std::make_unique<SyncStateWriter>(
        m_deps.statePath, m_deps.makeStateRunner ? m_deps.makeStateRunner()
                                                 : BackgroundRunner::create(QStringLiteral("sync-state-writes")));
    m_stateWriter->onWritten = [this] { stateWritten(); };
    QPointer<CloudSyncEngine> self(this);
    m_deps.transport->onEvent = [self](const TransportEvent &event) {
        if (self)
            self->handle(event);
    };
}

CloudSyncEngine::Dependencies CloudSyncEngine::wiredTo(NoteStore &store, CloudSyncKeychain &keychain,
                                                       SyncTransport &transport, AppSettings &settings,
                                                       const QString &folder)
{
    QString dir = folder;
    if (dir.isEmpty()) {
        const QString root = AppPaths::applicationSupport();
        dir = root.isEmpty() ? QString() : root + QStringLiteral("/Narvelo");
    }
    if (!dir.isEmpty())
        AppPaths::ensurePrivateDir(dir);

    Dependencies d;
    d.transport = &transport;
    d.credentialsProvider = [&keychain] { return keychain.loadCredentials(); };
    // The note goes to the store's writer thread (a 10 MB note takes about 15 ms to write);
    // the state written after it waits for it there (noteOnDisk).
    d.readContent = [&store] {
        Note *note = store.loadOrCreate();
        if (note->hasUnsavedChanges())
            store.saveInBackground();
        return note->content();
    };
    d.readStoredContent = [&store] {
        store.takeFinishedWrites();
        return store.storedContent(store.loadOrCreate());
    };
    d.writeContent = [&store](const QString &text) {
        Note *note = store.loadOrCreate();
        note->setContent(text);
        note->setUpdatedAt(QDateTime::currentDateTimeUtc());
        store.saveInBackground(); // a failure is told by the store, and the state waits
    };
    d.noteOnDisk = [&store] { return store.onDisk(store.loadOrCreate()); };
    d.contentSourceHealthy = [&store] { return store.isHealthy(); };
    // Without a data folder there is nowhere to keep the state: the path stays empty and
    // every write of it fails (and is logged) instead of landing in the working folder.
    d.statePath = dir.isEmpty() ? QString() : dir + u'/' + SyncStateFile::kFileName;
    d.isProduction = true;
    d.settings = &settings;
    d.storeCredentials = [&keychain](const CloudSyncCredentials &credentials, QString *error) {
        const AtomicFile::Result result = keychain.storeCredentials(credentials);
        if (!result && error)
            *error = FileErrorText::describe(result.code, result.error);
        return bool(result);
    };
    d.makeProbe = [] { return RelayProbe::create(); };
    return d;
}

CloudSyncEngine::~CloudSyncEngine()
{
    m_deps.transport->onEvent = nullptr;
    // The last state lands before the engine is gone (quitting the application ends here);
    // nothing is pushed from here.
    m_pushAwaitsStateFile = false;
    m_stateWriter->onWritten = nullptr;
    m_stateWriter->finish();
    // A last state held back because its note had not landed is written now if the note
    // has since (quitting saves the note before the engine ends).
    if (m_stateWriter->savedNumber() + 1 < m_stateWriter->nextNumber()) {
        m_stateWriter->save(m_syncState, m_noteOnDisk);
        m_stateWriter->finish();
    }
}

// ---- lifecycle ---------------------------------------------------------------------

void CloudSyncEngine::start()
{
    if (!m_deps.contentSourceHealthy()) {
        setLastError(kUnhealthyStore);
        setState(State::Error);
        return;
    }
    // The state comes first: the migration below may rewrite the note, and a change taken
    // in against a not yet loaded (empty) state would queue the whole note with fresh
    // stamps and overwrite the real state file.
    ensureStateLoaded();
    m_pairingInProgress = m_syncState.shadow.empty();

    migrateLegacyAttachmentsIfNeeded();

    const std::optional<CloudSyncCredentials> credentials = m_deps.credentialsProvider();
    if (!credentials) {
        setLastError(kNoCredentials);
        setState(State::Error);
        return;
    }
    m_stopped = false;
    m_lastSeenContent.clear();
    if (!m_pairingInProgress)
        noteContentDidChange(readNote());

    setState(State::Connecting);
    setLastError({});
    m_backoffMs = m_deps.intervals.backoffStartMs;
    m_deps.transport->connect(*credentials, m_deviceId);
    startLoops();
    if (m_deps.isProduction)
        startPathMonitor();
}

void CloudSyncEngine::stopConnectionOnly()
{
    m_stopped = true;
    m_deps.transport->disconnect();
    m_pollTimer->stop();
    m_helloRefreshTimer->stop();
    m_pushTimer->stop();
    m_reconnectTimer->stop();
    m_refsTimer->stop();
    m_pushAwaitsStateFile = false; // the next connection's hello answer pushes
    stopPathMonitor();
    stopProbe();
}

void CloudSyncEngine::stop()
{
    stopConnectionOnly();
    // A stopped engine has its last state on disk: a later write (of this engine or of a
    // new one over the same file) never races an older one.
    m_stateWriter->finish();
    setState(State::Stopped);
}

void CloudSyncEngine::disable()
{
    m_deps.settings->setValue(kEnabledKey, false);
    emit enabledFlagChanged();
    stop();
    setLastError({});
}

void CloudSyncEngine::resetStateForJoin()
{
    if (!m_stopped)
        stop();
    m_syncState = SyncState::empty();
    m_poll.forgetShadow();
    m_stateLoaded = true;
    m_bases.clear();
    m_inFlight.clear();
    m_inFlightBases.clear();
    m_unanswered.clear();
    m_initialBuffer.clear();
    m_auditAccumulator.reset();
    m_launchAuditDone = false;
    m_lastReportedRefs.reset();
    m_lastSeenContent.clear();
    saveState();
    // What was synced is forgotten on disk too before anything else happens: no older
    // state can land after this one, and a join reads no stale file.
    m_stateWriter->finish();
}

void CloudSyncEngine::waitForStateFile()
{
    m_stateWriter->finish();
}

std::optional<CloudSyncCredentials> CloudSyncEngine::enable(const QString &endpoint, QString *error)
{
    auto fail = [error](const QString &text) -> std::optional<CloudSyncCredentials> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    // Refused before anything is stored: enabling writes the note and the state file.
    if (!m_deps.contentSourceHealthy())
        return fail(kUnhealthyStore);

    CloudSyncCredentials credentials;
    try {
        credentials = CloudSyncCredentials::generate(endpoint);
    } catch (const std::exception &e) {
        return fail(QStringLiteral("鍵を生成できません(詳細: ") + QString::fromUtf8(e.what()) + u')');
    }
    QString storeError;
    if (!m_deps.storeCredentials || !m_deps.storeCredentials(credentials, &storeError))
        return fail(storeError);

    emit willApplyRemote();
    SyncState fresh = SyncState::empty();
    const qint64 now = nowMs();
    const QString content = readNote();
    const QString backfilled = JournalLogic::backfillSectionIds(content, [this] { return newId(); }).content;
    const SyncDocument doc =
        SyncSnapshot::resolveDuplicateIds(SyncSnapshot::split(backfilled), {}, [this] { return newId(); }).doc;
    SyncEngineCore::diff(doc, fresh, m_deviceId, now);
    const QString joined = SyncSnapshot::join(doc);
    if (joined != content)
        writeNote(joined);

    m_syncState = std::move(fresh);
    m_poll.forgetShadow();
    m_stateLoaded = true;
    m_bases.clear();
    m_inFlight.clear();
    m_inFlightBases.clear();
    m_unanswered.clear();
    m_auditAccumulator.reset();
    m_launchAuditDone = false;
    saveState();

    m_deps.settings->setValue(kEnabledKey, true);
    emit enabledFlagChanged();
    start();
    migrateLegacyAttachmentsIfNeeded();
    return credentials;
}

void CloudSyncEngine::migrateLegacyAttachmentsIfNeeded()
{
    if (m_deps.migrateLegacyAttachments)
        m_deps.migrateLegacyAttachments(*this);
}

QString CloudSyncEngine::readNoteForRewrite()
{
    emit willApplyRemote();
    return readNote();
}

bool CloudSyncEngine::writeRewrittenNote(const QString &content)
{
    if (!canWriteNote())
        return false;
    writeNote(content);
    return true;
}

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

// ---- connection ----------------------------------------------------------------------

void CloudSyncEngine::handle(const TransportEvent &event)
{
    // After stop() nothing of the old connection may change the note or the state.
    if (m_stopped)
        return;
    switch (event.kind) {
    case TransportEvent::Kind::Message:
        if (event.message)
            handleServer(*event.message);
        return;
    case TransportEvent::Kind::Connected: {
        stopProbe();
        m_backoffMs = m_deps.intervals.backoffStartMs;
        setState(State::Syncing);
        setLastError({});
        // A new connection: answers and push results of the old one never come.
        m_openAnswers = 0;
        m_staleAnswers = 0;
        m_answerBlocked = false;
        m_inFlight.clear();
        noteUnansweredPushes();
        m_refusalsInARow = 0;
        m_initialBuffer.clear();
        if (!m_launchAuditDone && !m_syncState.shadow.empty()) {
            m_auditAccumulator = QHash<QString, qint64>();
            sendHello(0);
        } else {
            m_launchAuditDone = true;
            sendHello(m_syncState.lastServerRev);
        }
        m_lastReportedRefs.reset();
        reportAttachmentRefs(readNote());
        return;
    }
    case TransportEvent::Kind::Disconnected: {
        if (m_stopped || m_state == State::Error || m_state == State::Stopped)
            return;
        // An audit must see the relay's whole answer; a partial one would re-send what the
        // relay holds. The next connection opens it again.
        m_auditAccumulator.reset();
        // An attempt that never connected is said with its reason at once (a dropped live
        // connection is simply tried again). When nothing answered at the relay's address,
        // its return is watched for, so the reconnection does not wait out the back-off.
        const bool attemptFailed = m_state == State::Connecting;
        setState(State::Connecting);
        if (attemptFailed) {
            const ConnectionFailure::Reason reason = ConnectionFailure::describe(event);
            setLastError(reason.text);
            if (reason.unreachable && m_probe) {
                if (const auto credentials = m_deps.credentialsProvider()) {
                    m_probe->watch(credentials->endpointUrl(), m_deps.intervals.probeMs,
                                   [this] { networkPathBecameAvailable(); });
                }
            } else {
                stopProbe();
            }
        }
        scheduleReconnect();
        return;
    }
    case TransportEvent::Kind::HttpError:
        if (event.status == 401) {
            setLastError(kTokenRefused);
            setState(State::Error);
            stopConnectionOnly();
            return;
        }
        setLastError(connectionErrorText(event.status));
        setState(State::Connecting);
        scheduleReconnect();
        return;
    }
}

void CloudSyncEngine::sendHello(qint64 since)
{
    if (m_pairingInProgress) {
        // Pages still to come of earlier answers would be buffered a second time.
        m_staleAnswers = m_openAnswers;
        m_initialBuffer.clear();
    }
    ++m_openAnswers;
    m_deps.transport->send(SyncClientMessage::hello(since));
}

void CloudSyncEngine::startLoops()
{
    armLoop(m_pollTimer.get(), m_deps.intervals.pollMs, [this] {
        // The stored note is older than the one the engine wrote or read last until that
        // one lands: taken in, it would undo what the engine wrote.
        if (m_deps.readStoredContent && !m_noteOnDisk.isOnDisk())
            return;
        // (The note is read after the check: a write landing between the two is taken in.)
        noteContentDidChange(m_deps.readStoredContent ? m_deps.readStoredContent() : readNote());
    });
    armLoop(m_helloRefreshTimer.get(), m_deps.intervals.helloRefreshMs,
            [this] { sendHello(m_syncState.lastServerRev); });
}

// A loop sleeps first, then acts, then sleeps again; stop() ends it.
void CloudSyncEngine::armLoop(OneShotTimer *timer, int waitMs, const std::function<void()> &body)
{
    timer->start(std::chrono::milliseconds(waitMs), [this, timer, waitMs, body] {
        if (m_stopped)
            return;
        body();
        if (!m_stopped)
            armLoop(timer, waitMs, body);
    });
}

void CloudSyncEngine::scheduleReconnect()
{
    const int delay = m_backoffMs;
    m_backoffMs = std::min(m_backoffMs * 2, m_deps.intervals.backoffCapMs);
    m_reconnectTimer->start(std::chrono::milliseconds(delay), [this] {
        if (m_stopped || m_state != State::Connecting)
            return;
        if (const auto credentials = m_deps.credentialsProvider())
            m_deps.transport->connect(*credentials, m_deviceId);
    });
}

void CloudSyncEngine::stopProbe()
{
    if (m_probe)
        m_probe->stop();
}

void CloudSyncEngine::networkPathBecameAvailable()
{
    if (m_stopped || m_state != State::Connecting)
        return;
    const auto credentials = m_deps.credentialsProvider();
    if (!credentials)
        return;
    m_backoffMs = m_deps.intervals.backoffStartMs;
    m_reconnectTimer->stop();
    m_deps.transport->connect(*credentials, m_deviceId);
}

void CloudSyncEngine::startPathMonitor()
{
    stopPathMonitor();
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        return; // no backend on this system: reconnection relies on the back-off alone
    QNetworkInformation *info = QNetworkInformation::instance();
    if (!info)
        return;
    m_pathMonitor = std::make_unique<QObject>();
    connect(info, &QNetworkInformation::reachabilityChanged, m_pathMonitor.get(),
            [this](QNetworkInformation::Reachability reachability) {
                if (reachability == QNetworkInformation::Reachability::Online)
                    networkPathBecameAvailable();
            });
}

void CloudSyncEngine::stopPathMonitor()
{
    m_pathMonitor.reset();
}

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
    m_refusalsInARow = 0; // a new edit is pushed as usual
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
    if (m_refusalsInARow > 0) {
        // A merge of a refused push goes out again, later with each refusal in a row.
        const std::optional<int> retry = SyncCompareAndSet::retryWaitMs(m_refusalsInARow, waitMs);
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
    m_inFlight.insert(pushId, carried);
    m_inFlightBases.insert(pushId, named);
    m_deps.transport->send(SyncClientMessage::push(pushId, ops));
}

void CloudSyncEngine::noteUnansweredPushes()
{
    for (const auto &named : std::as_const(m_inFlightBases)) {
        for (auto it = named.cbegin(); it != named.cend(); ++it)
            m_unanswered[it.key()].append(it.value());
    }
    m_inFlightBases.clear();
    // A base this device no longer holds cannot be named again: once it agreed on a newer
    // revision of another device, that one was made after any push of its own it took.
    for (auto it = m_unanswered.begin(); it != m_unanswered.end();) {
        const std::optional<qint64> held = SyncCompareAndSet::baseRevFor(m_syncState, it.key());
        it->removeIf([&held](const std::optional<qint64> &base) { return base != held; });
        it = it->isEmpty() ? m_unanswered.erase(it) : std::next(it);
    }
}

void CloudSyncEngine::onPushResult(const SyncServerMessage::PushResult &result)
{
    const QHash<QString, OutboxEntry> carried = m_inFlight.take(result.pushId);
    m_inFlightBases.remove(result.pushId);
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
    if (result.rejected.isEmpty())
        m_refusalsInARow = 0;
    else
        ++m_refusalsInARow;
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
        return m_unanswered.value(id).contains(SyncCompareAndSet::baseRevFor(m_syncState, id));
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
    m_inFlight.clear();
    m_inFlightBases.clear();
    m_unanswered.clear();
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

// ---- published state -----------------------------------------------------------------

void CloudSyncEngine::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

QString CloudSyncEngine::lastError() const
{
    if (m_stateFileError.isEmpty())
        return m_lastError;
    if (m_lastError.isEmpty())
        return m_stateFileError;
    return m_lastError + u'\n' + m_stateFileError;
}

bool CloudSyncEngine::errorStands() const
{
    return !m_stateFileError.isEmpty() || m_lastError == kKeyMismatch || m_lastError == kTampered;
}

void CloudSyncEngine::setLastError(const QString &text)
{
    if (m_lastError == text)
        return;
    m_lastError = text;
    emit lastErrorChanged();
}

void CloudSyncEngine::touchLastSyncDate()
{
    m_lastSyncDate = m_clock->now();
    emit lastSyncDateChanged();
}

qint64 CloudSyncEngine::nowMs() const
{
    return m_clock->nowMs();
}

QString CloudSyncEngine::newId() const
{
    return m_deps.generateId ? m_deps.generateId() : SectionId::generate();
}
