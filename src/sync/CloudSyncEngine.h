#pragma once

#include "model/NoteWriteWatch.h"
#include "sync/CloudSyncCredentials.h"
#include "sync/SyncBaseStore.h"
#include "sync/SyncEngineCore.h"
#include "sync/SyncPoll.h"
#include "sync/SyncState.h"
#include "foundation/BackgroundRunner.h"
#include "foundation/OneShotTimer.h"
#include "sync/SyncTransport.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class AppSettings;
class Clock;
class CloudSyncKeychain;
class RelayProbe;
class NoteStore;
class SyncStateWriter;

// Keeps the one note in step with the relay. It takes the note in by polling, cuts it
// into sections, queues what changed in the persisted SyncState, seals the queue end to
// end and pushes it; it applies what other devices pushed, merges a joining device's note
// with the space's without losing either, and after a launch re-sends whatever the relay
// has lost. One WebSocket through `SyncTransport`; every failure shows in `state` and
// `lastError`.
//
// Everything runs on the GUI thread but the writing of the state file. The note is read
// and written only through the injected operations, and never while the store is
// unhealthy. After every change of the state a copy of it goes to the state writer, which
// writes the file on a thread of its own (see saveState()); what the relay is sent waits
// for the file that holds it.
class CloudSyncEngine : public QObject
{
    Q_OBJECT
public:
    enum class State { Stopped, Connecting, Syncing, Error };
    Q_ENUM(State)

    // The waits of the four loops. The defaults are the production values.
    struct Intervals
    {
        int pollMs = 500;
        int helloRefreshMs = 300'000;
        int pushDebounceMs = 2'000;
        int pushCapMs = 15'000;      // a change this old is pushed at once
        int backoffStartMs = 1'000;  // first reconnect wait; doubles on every attempt ...
        int backoffCapMs = 60'000;   // ... up to this
        // While the relay cannot be reached: how often its address is tried for an answer
        // (see RelayProbe), and how soon a state file that could not be written is tried
        // again.
        int probeMs = 3'000;
        int stateRetryMs = 5'000;
    };

    struct Dependencies
    {
        SyncTransport *transport = nullptr; // outlives the engine
        // Asked afresh whenever the credentials are needed (the credential cache).
        std::function<std::optional<CloudSyncCredentials>()> credentialsProvider;
        // The note as it is now. The state the engine keeps (and what it pushes) must never
        // be on disk ahead of the note's own record, or a crash would leave a shadow that
        // the reopened note seems to undo: the note read or written is on disk before the
        // call returns, or, with `noteOnDisk` set, handed to a writer that it tells about.
        std::function<QString()> readContent;
        // The note as it is on disk, for the half-second poll, which must not wait for a
        // write still running. Unset: the poll reads `readContent`.
        std::function<QString()> readStoredContent;
        std::function<void(const QString &)> writeContent;
        // The note as it stands now, right after readContent or writeContent, to be found on
        // disk: each state file written waits on the writer's thread for the last such note
        // (and is not written when its write failed), and the poll skips a stored note older
        // than it. Unset: the note is on disk when those calls return.
        std::function<NoteOnDisk()> noteOnDisk;
        // Whether the note store may be synced (persistent and its fetch did not fail).
        std::function<bool()> contentSourceHealthy;
        QString statePath; // the "cloudsync-state.json" file
        bool isProduction = false; // also follow network reachability
        AppSettings *settings = nullptr; // "sync.cloud.enabled", "sync.cloud.deviceId"
        const Clock *clock = nullptr;    // the system clock when null
        OneShotTimerFactory makeTimer;      // real timers when empty
        // Where the state file is written; a thread of its own when empty.
        BackgroundRunnerFactory makeStateRunner;
        Intervals intervals;
        // The sorted distinct attachment ids the note refers to; no reports when empty.
        std::function<QStringList(const QString &)> attachmentRefs;
        // Stores new credentials (keychain item and fallback file); false with `error`
        // set when they could not be stored.
        std::function<bool(const CloudSyncCredentials &, QString *error)> storeCredentials;
        // The migration of legacy attachment references run by start() and enable();
        // optional. It reads and writes the note through readNoteForRewrite() and
        // writeRewrittenNote(), then hands it to noteContentDidChange(), which takes it in
        // only once the state is loaded and no pairing is under way (the merge of a
        // pairing reads the rewritten note itself).
        std::function<void(CloudSyncEngine &)> migrateLegacyAttachments;
        // Section ids for repairs and merges; SectionId::generate when empty.
        std::function<QString()> generateId;
        // Watches an unreachable relay for its return; none (the back-off alone) when empty.
        std::function<std::unique_ptr<RelayProbe>()> makeProbe;
    };

    explicit CloudSyncEngine(Dependencies dependencies, QObject *parent = nullptr);

    // The application's wiring: the note through `store` (healthy when persistent and its
    // fetch did not fail; every write saved at once), credentials through the keychain's
    // cache, the state file "cloudsync-state.json" in `folder` (the "Narvelo" folder of
    // the application data when empty), production intervals and network monitoring. The
    // caller adds `attachmentRefs` and `migrateLegacyAttachments`, which live above this
    // library.
    static Dependencies wiredTo(NoteStore &store, CloudSyncKeychain &keychain, SyncTransport &transport,
                                AppSettings &settings, const QString &folder = QString());
    ~CloudSyncEngine() override;

    State state() const { return m_state; }
    std::optional<QDateTime> lastSyncDate() const { return m_lastSyncDate; }
    // The user-visible error text; empty when there is none. A state file that cannot be
    // written is told on a line of its own, beside any other error, until a write succeeds.
    QString lastError() const;
    // An error stands that keeps the sync from working although the connection may be
    // up (a key that opens nothing, records that do not authenticate, a state file that
    // cannot be written): the state shown is an error while it does.
    bool errorStands() const;

    QString deviceId() const { return m_deviceId; }
    const SyncState &syncState() const { return m_syncState; }
    bool isPairing() const { return m_pairingInProgress; }

    // Begins or restarts syncing.
    void start();
    // Ends syncing; `state` becomes Stopped. Returns once the state file holds the last
    // state.
    void stop();
    // Creates a new sync space at `endpoint`, queues the whole note and starts. Nothing
    // (with `error` set) when the store is unhealthy or the credentials cannot be made or
    // stored.
    std::optional<CloudSyncCredentials> enable(const QString &endpoint, QString *error = nullptr);
    // Switches syncing off; credentials, state file and state are kept.
    void disable();
    // Forgets what was synced (empty shadow, revision 0, no merge bases) and rewrites the
    // state file, so that the next start() merges the note with the space's records as a
    // new device does. Joining a space calls it before start(): a state kept from an
    // earlier space would skip the new space's records and never push the sections it
    // lists. Stops a running connection first; returns once the file is rewritten.
    void resetStateForJoin();

    // Blocks until the state file holds the state as it is now (or its write failed, which
    // is logged). For whatever reads the file back.
    void waitForStateFile();

    // Takes in the current note body: queues what changed and schedules a push. Does
    // nothing before the state is loaded, while pairing, on an unhealthy store or when
    // the body is the one last taken in.
    void noteContentDidChange(const QString &content);

    // The network became reachable: while waiting to reconnect, connect at once.
    void networkPathBecameAvailable();
    // The user looked (the window came to the front): while waiting to reconnect, try at
    // once.
    void retryNow() { networkPathBecameAvailable(); }

    // Runs the `migrateLegacyAttachments` dependency, when there is one: start() does so
    // on a healthy store once the state is loaded, enable() once more at its end.
    void migrateLegacyAttachmentsIfNeeded();
    // For a rewrite of the note outside the sync (that migration): emits willApplyRemote,
    // so that the editor commits its pending edit, then reads the note.
    QString readNoteForRewrite();
    // Writes a note rewritten outside the sync; the caller then hands it to
    // noteContentDidChange(). False, writing nothing, while the store is unhealthy.
    bool writeRewrittenNote(const QString &content);

signals:
    void stateChanged();
    void lastErrorChanged();
    void lastSyncDateChanged();
    // "sync.cloud.enabled" was just written: readers of the flag look again.
    void enabledFlagChanged();
    // Emitted right before the engine reads the note to rewrite it (remote apply, initial
    // merge, integrity audit, enabling, attachment migration). Connect with
    // Qt::DirectConnection: the editor commits its pending edit inside the handler, so the
    // engine reads the committed text.
    void willApplyRemote();

private:
    enum class ApplyOutcome { Applied, Nothing, Blocked };

    void handle(const TransportEvent &event);
    void handleServer(const SyncServerMessage &message);
    void onRecords(const SyncServerMessage::Records &records);
    void onChanged(const SyncServerMessage::Changed &changed);
    void onPushResult(const SyncServerMessage::PushResult &result);
    // The pushes of a dropped connection never get their answers: their named bases join
    // m_unanswered, which keeps only the ones still matching a held base.
    void noteUnansweredPushes();
    void onError(const SyncServerMessage::Error &error);

    void sendHello(qint64 since);
    void startLoops();
    void armLoop(OneShotTimer *timer, int waitMs, const std::function<void()> &body);
    void startPathMonitor();
    void stopPathMonitor();
    void scheduleReconnect();
    void stopProbe();
    void stopConnectionOnly();
    void ensureStateLoaded();
    void saveState();
    // The note through the dependencies; both remember the note the state now describes.
    QString readNote();
    void writeNote(const QString &content);
    void stateWritten();
    bool outboxIsOnDisk() const;

    void reportAttachmentRefs(const QString &content);
    void schedulePush();
    void flushOutbox();

    std::optional<QList<DecryptedRecord>> decryptRecords(const QList<SyncRecord> &records);
    ApplyOutcome applyRemoteRecords(const QList<SyncRecord> &records, SyncEngineCore::RemoteOrigin origin);
    bool canWriteNote();
    void performInitialMerge(qint64 latestRev);
    void resolveAuditIfNeeded();

    void setState(State state);
    void setLastError(const QString &text);
    void touchLastSyncDate();
    qint64 nowMs() const;
    QString newId() const;

    Dependencies m_deps;
    const Clock *m_clock;

    State m_state = State::Stopped;
    std::optional<QDateTime> m_lastSyncDate;
    QString m_lastError;

    SyncState m_syncState;
    bool m_stateLoaded = false;
    std::unique_ptr<SyncStateWriter> m_stateWriter;
    NoteOnDisk m_noteOnDisk; // the note last read or written, on its way to disk
    // The outbox as last handed to the writer, and the number of the first state that
    // held it: a push waits until that state is on disk.
    QList<OutboxEntry> m_outboxHandedIn;
    quint64 m_outboxStateNumber = 0;
    // A push waits for the state file; the write that lands it pushes.
    bool m_pushAwaitsStateFile = false;
    SyncBaseStore m_bases; // the merge bases, beside the state file
    QString m_deviceId;
    std::optional<QStringList> m_lastReportedRefs;
    QString m_lastSeenContent;
    SyncPoll m_poll; // the poll's cut and diff, following the change
    std::optional<qint64> m_oldestPendingEdit;
    QList<SyncRecord> m_initialBuffer;
    bool m_pairingInProgress = false;
    // True once no launch audit is owed: set when an audit resolved or there was nothing
    // to audit; cleared again when the relay turned out to be behind.
    bool m_launchAuditDone = false;
    std::optional<QHash<QString, qint64>> m_auditAccumulator;
    int m_backoffMs = 0;
    bool m_stopped = true;

    // Hello answers of this connection that have not ended, and how many of them are
    // stale (asked before a newer hello replaced them) and are read past.
    int m_openAnswers = 0;
    int m_staleAnswers = 0;
    // A page of the current answer could not be applied (no credentials, unhealthy
    // store): the answer does not advance the revision.
    bool m_answerBlocked = false;
    // What each push of this connection carried: push id -> (record id -> the queued
    // version). A result removes only the queued versions it covers, and an accepted one
    // is the record's base even once a newer edit has taken its place in the queue.
    QHash<QString, QHash<QString, OutboxEntry>> m_inFlight;
    // The base revision each op of those pushes named: push id -> (record id -> base).
    QHash<QString, QHash<QString, std::optional<qint64>>> m_inFlightBases;
    // The bases named by pushes of connections that dropped before their answers came:
    // record id -> bases. The relay may have taken such a push unseen here, so a later
    // version is not merged as if made from the base still held (see unansweredPush).
    QHash<QString, QList<std::optional<qint64>>> m_unanswered;
    // Pushes refused in a row (reset by an accepted one, a new connection or a new edit):
    // the retry of a refused push waits longer with each, and stops after a few.
    int m_refusalsInARow = 0;

    std::unique_ptr<OneShotTimer> m_pollTimer;
    std::unique_ptr<OneShotTimer> m_helloRefreshTimer;
    std::unique_ptr<OneShotTimer> m_pushTimer;
    std::unique_ptr<OneShotTimer> m_reconnectTimer;
    std::unique_ptr<OneShotTimer> m_refsTimer;
    std::unique_ptr<QObject> m_pathMonitor; // receiver of the reachability signal
    std::unique_ptr<OneShotTimer> m_stateRetryTimer;
    std::unique_ptr<RelayProbe> m_probe;
    QString m_stateFileError; // the last state write failed: what the user reads
};
