#pragma once

#include "foundation/AppSettings.h"
#include "foundation/BackgroundRunner.h"
#include "foundation/Clock.h"
#include "foundation/ManualBackgroundRunner.h"
#include "sync/CloudSyncEngine.h"
#include "foundation/OneShotTimer.h"
#include "sync/SyncTransport.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// Helpers for driving CloudSyncEngine without a network or real waits.
namespace EngineTest {

class VirtualTimer;

// A manual clock and the timers that run on it: advance() moves the clock and fires every
// timer whose wait ends on the way, in the order their waits end.
class VirtualTime
{
public:
    ManualClock clock;

    OneShotTimerFactory factory();
    void advance(qint64 ms);

    // The timers in creation order (the engine creates poll, hello refresh, push,
    // reconnect).
    VirtualTimer *timer(int index) const { return m_timers.value(index); }

private:
    friend class VirtualTimer;
    QList<VirtualTimer *> m_timers;
    quint64 m_sequence = 0;
};

class VirtualTimer final : public OneShotTimer
{
public:
    explicit VirtualTimer(VirtualTime &time) : m_time(time) {}
    ~VirtualTimer() override { m_time.m_timers.removeOne(this); }

    void start(std::chrono::milliseconds delay, Callback callback) override;
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    qint64 delayMs() const { return m_delayMs; }
    qint64 dueMs() const { return m_dueMs; }

private:
    friend class VirtualTime;
    VirtualTime &m_time;
    Callback m_callback;
    qint64 m_delayMs = 0;
    qint64 m_dueMs = 0;
    quint64 m_sequence = 0;
    bool m_active = false;
};

// A transport that records what the engine asks of it; tests inject the relay's events.
class FakeTransport final : public SyncTransport
{
public:
    int connects = 0;
    int disconnects = 0;
    QList<SyncClientMessage> sent;

    void connect(const CloudSyncCredentials &, const QString &) override { ++connects; }
    void disconnect() override { ++disconnects; }
    void send(const SyncClientMessage &message) override { sent.append(message); }

    void inject(const TransportEvent &event) { report(event); }
    void inject(const SyncServerMessage &message) { report(TransportEvent::received(message)); }

    QList<SyncClientMessage::Hello> hellos() const;
    QList<SyncClientMessage::Push> pushes() const;
    QList<SyncClientMessage::AttachRefs> refReports() const;
};

// Runs each work and its result at once, inside start(): the state file is written before
// saveState() returns, as if the disk took no time. Engine tests that are not about the
// writer's timing see every state on disk at once.
class ImmediateRunner final : public BackgroundRunner
{
public:
    void start(Step work, Step finished) override
    {
        work();
        finished();
    }
    void wait() override {}
};

// Runs each work and its result at once until the test holds it; then keeps every run
// until the test completes it (or the owner waits for it).
class HoldableRunner final : public ManualBackgroundRunner
{
public:
    bool holding = false;

    void start(Step work, Step finished) override
    {
        if (holding) {
            ManualBackgroundRunner::start(std::move(work), std::move(finished));
            return;
        }
        work();
        finished();
    }
};

// One engine with a note held in a string, a state file in a fresh folder and settings of
// its own.
struct Rig
{
    Rig();
    ~Rig();

    QString dir;
    QString statePath;
    AppSettings settings;
    VirtualTime time;
    FakeTransport transport;
    QString note;
    bool healthy = true;
    int writes = 0;
    std::optional<CloudSyncCredentials> credentials;
    CloudSyncEngine::Intervals intervals; // production values unless a test changes them
    std::function<void(CloudSyncEngine &)> migration;
    std::function<void(const QString &)> afterWrite; // runs after every write of the note
    // Passed to the engine when set (a note written on a thread of its own).
    std::function<NoteOnDisk()> noteOnDisk;
    std::function<QString()> readStoredContent;
    // The state file's writer; the immediate one unless a test holds the writes.
    BackgroundRunnerFactory makeStateRunner = [] { return std::make_unique<ImmediateRunner>(); };
    std::unique_ptr<CloudSyncEngine> engine;

    // Builds the engine (again, as a new process would).
    CloudSyncEngine &make();

    // A record as the relay would send it, sealed with this rig's key.
    SyncRecord sealed(const QString &id, qint64 rev, qint64 updatedAt, const QString &orderKey,
                      const QString &text, qint64 deleted = 0) const;
};

} // namespace EngineTest
