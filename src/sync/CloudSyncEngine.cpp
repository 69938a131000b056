#include "sync/CloudSyncEngine.h"

#include "sync/CloudSyncEngineTexts.h"
#include "foundation/AppSettings.h"
#include "foundation/Clock.h"
#include "model/JournalLogic.h"
#include "model/SectionId.h"
#include "sync/ConnectionFailure.h"
#include "sync/RelayProbe.h"
#include "sync/SyncReconnect.h"
#include "sync/DeviceId.h"
#include "sync/SyncCompareAndSet.h"
#include "sync/SyncSnapshot.h"
#include "sync/SyncStateWriter.h"

#include <QPointer>

#include <algorithm>

using namespace CloudSyncEngineTexts;

CloudSyncEngine::CloudSyncEngine(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_clock(m_deps.clock ? m_deps.clock : &Clock::system())
    , m_bases(SyncBaseStore::folderBeside(m_deps.statePath))
{
    Q_ASSERT(m_deps.transport && m_deps.settings);
    if (!m_deps.makeTimer)
        m_deps.makeTimer = [] { return OneShotTimer::create(); };
    m_deviceId = DeviceId::loadOrCreate(*m_deps.settings);
    m_pollTimer = m_deps.makeTimer();
    m_helloRefreshTimer = m_deps.makeTimer();
    m_pushTimer = m_deps.makeTimer();
    m_reconnect = std::make_unique<SyncReconnect>(
        SyncReconnect::Waits{m_deps.intervals.backoffStartMs, m_deps.intervals.backoffCapMs, m_deps.intervals.probeMs},
        m_deps.makeTimer(), m_deps.makeProbe ? m_deps.makeProbe() : nullptr,
        [this] { return !m_stopped && m_state == State::Connecting && m_deps.credentialsProvider(); },
        [this] {
            if (const auto credentials = m_deps.credentialsProvider())
                m_deps.transport->connect(*credentials, m_deviceId);
        });
    m_refsTimer = m_deps.makeTimer();
    m_stateRetryTimer = m_deps.makeTimer();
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
    m_reconnect->resetBackoff();
    m_deps.transport->connect(*credentials, m_deviceId);
    startLoops();
    if (m_deps.isProduction)
        m_reconnect->followNetwork();
}

void CloudSyncEngine::stopConnectionOnly()
{
    m_stopped = true;
    m_deps.transport->disconnect();
    m_pollTimer->stop();
    m_helloRefreshTimer->stop();
    m_pushTimer->stop();
    m_reconnect->stop();
    m_refsTimer->stop();
    m_pushAwaitsStateFile = false; // the next connection's hello answer pushes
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
    m_pushes.clear();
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
    m_pushes.clear();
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
        m_reconnect->connected();
        setState(State::Syncing);
        setLastError({});
        // A new connection: answers and push results of the old one never come.
        m_openAnswers = 0;
        m_staleAnswers = 0;
        m_answerBlocked = false;
        m_pushes.connectionRenewed(
            [this](const QString &id) { return SyncCompareAndSet::baseRevFor(m_syncState, id); });
        m_pushes.resetRefusals();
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
            if (!reason.unreachable)
                m_reconnect->stopWatchingRelay();
            else if (const auto credentials = m_deps.credentialsProvider())
                m_reconnect->watchRelay(credentials->endpointUrl());
        }
        m_reconnect->later();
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
        m_reconnect->later();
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

void CloudSyncEngine::networkPathBecameAvailable()
{
    m_reconnect->now();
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
