/*
 * Test doubles for driving the sync engine without a network or real waits. VirtualTime hands the
 * engine timers through factory() and keeps a list of them; advance() moves its manual clock and
 * fires the due timers in order. FakeTransport records every sent message, and hellos(), pushes()
 * and refReports() filter that record by message type. Rig wires these, the note string, the state
 * path and the settings into a CloudSyncEngine on each make(). sealed() builds incoming records
 * with the rig's own key.
 */
#include "EngineTestSupport.h"

#include "support/TestSupport.h"
#include "foundation/Crypto.h"
#include "sync/SyncRecordSeal.h"

#include <variant>

namespace EngineTest {

OneShotTimerFactory VirtualTime::factory()
{
    // Each timer adds itself to m_timers here and removes itself in its destructor, so the list
    // holds only live timers in creation order. The lambda captures this, so the VirtualTime must
    // outlive every factory call.
    return [this] {
        auto timer = std::make_unique<VirtualTimer>(*this);
        m_timers.append(timer.get());
        return std::unique_ptr<OneShotTimer>(std::move(timer));
    };
}

void VirtualTime::advance(qint64 ms)
{
    const qint64 target = clock.nowMs() + ms;
    // The guard caps firings at a million, so a callback that keeps restarting its timer at zero
    // delay cannot loop forever.
    for (int guard = 0; guard < 1'000'000; ++guard) {
        VirtualTimer *next = nullptr;
        // This picks the active timer with the earliest due time that is not past target, and
        // breaks ties by start order. Example: from 0, advance(200) with timers due at 100 and 50
        // fires the 50 one at clock 50, then the 100 one, then leaves the clock at 200.
        for (VirtualTimer *t : std::as_const(m_timers)) {
            if (t->m_active && t->m_dueMs <= target
                && (!next || t->m_dueMs < next->m_dueMs
                    || (t->m_dueMs == next->m_dueMs && t->m_sequence < next->m_sequence)))
                next = t;
        }
        if (!next)
            break;
        // The max keeps the clock from going back when a timer was already due before now.
        clock.setMs(std::max(clock.nowMs(), next->m_dueMs));
        next->m_active = false;
        // The callback is copied and the timer is deactivated before the call, so a callback that
        // restarts its own timer replaces m_callback safely. A restart due by target fires within
        // this same advance.
        const OneShotTimer::Callback callback = next->m_callback;
        if (callback)
            callback();
    }
    clock.setMs(target);
}

void VirtualTimer::start(std::chrono::milliseconds delay, Callback callback)
{
    m_callback = std::move(callback);
    m_delayMs = delay.count();
    m_dueMs = m_time.clock.nowMs() + m_delayMs;
    // The shared counter orders timers that fall due at the same time by the order of their
    // start() calls.
    m_sequence = ++m_time.m_sequence;
    m_active = true;
}

template <typename T>
static QList<T> messagesOf(const QList<SyncClientMessage> &sent)
{
    QList<T> out;
    for (const SyncClientMessage &m : sent) {
        // Only messages whose body holds alternative T are kept, in the order they were sent.
        if (const T *body = std::get_if<T>(&m.body))
            out.append(*body);
    }
    return out;
}

QList<SyncClientMessage::Hello> FakeTransport::hellos() const
{
    return messagesOf<SyncClientMessage::Hello>(sent);
}

QList<SyncClientMessage::Push> FakeTransport::pushes() const
{
    return messagesOf<SyncClientMessage::Push>(sent);
}

QList<SyncClientMessage::AttachRefs> FakeTransport::refReports() const
{
    return messagesOf<SyncClientMessage::AttachRefs>(sent);
}

Rig::Rig()
    : dir(TestSupport::freshDir(QStringLiteral("engine")))
    , statePath(dir + QStringLiteral("/cloudsync-state.json"))
    , settings(dir + QStringLiteral("/settings.ini"))
{
    credentials = CloudSyncCredentials::generate(QStringLiteral("ws://127.0.0.1:1/v1/sync"));
}

Rig::~Rig()
{
    // The engine is destroyed first, while the transport, settings and clock it points to still
    // exist.
    engine.reset();
}

CloudSyncEngine &Rig::make()
{
    // Destroying the previous engine also destroys its timers, so the new engine's timers take
    // indexes from 0 again.
    engine.reset();
    CloudSyncEngine::Dependencies d;
    d.transport = &transport;
    d.credentialsProvider = [this] { return credentials; };
    d.readContent = [this] { return note; };
    d.writeContent = [this](const QString &text) {
        note = text;
        ++writes;
        if (afterWrite)
            afterWrite(text);
    };
    d.noteOnDisk = noteOnDisk;
    d.readStoredContent = readStoredContent;
    d.contentSourceHealthy = [this] { return healthy; };
    d.statePath = statePath;
    d.settings = &settings;
    d.clock = &time.clock;
    d.makeTimer = time.factory();
    d.makeStateRunner = makeStateRunner;
    d.intervals = intervals;
    d.attachmentRefs = [](const QString &text) {
        QStringList refs;
        static const QString prefix = QStringLiteral("narvelo://att/");
        // Every occurrence yields up to 32 characters after the prefix. Sorting and removing
        // duplicates leave a text that cites one ref twice with a single entry.
        for (qsizetype at = text.indexOf(prefix); at >= 0; at = text.indexOf(prefix, at + 1))
            refs.append(text.mid(at + prefix.size(), 32));
        refs.sort();
        refs.removeDuplicates();
        return refs;
    };
    // Storing always succeeds, and the error text pointer is never written.
    d.storeCredentials = [this](const CloudSyncCredentials &c, QString *) {
        credentials = c;
        return true;
    };
    d.migrateLegacyAttachments = [this](CloudSyncEngine &e) {
        if (migration)
            migration(e);
    };
    engine = std::make_unique<CloudSyncEngine>(std::move(d));
    return *engine;
}

SyncRecord Rig::sealed(const QString &id, qint64 rev, qint64 updatedAt, const QString &orderKey,
                       const QString &text, qint64 deleted) const
{
    OutboxEntry entry{id, updatedAt, orderKey, deleted == 1, text};
    // This dereferences both the credentials and the seal result, so it requires credentials to be
    // set. The records are sealed as if device "other" wrote them.
    const SyncRecordOp op = *SyncRecordSeal::seal(entry, credentials->keyData, QStringLiteral("other"));
    SyncRecord r{op.id, rev, op.updatedAt, op.orderKey, deleted, op.deviceId, op.nonce, op.ciphertext};
    // Any deleted value other than 1 seals the entry as not deleted. When the wire value differs
    // from the one the seal used, the text is sealed again with the same nonce, under associated
    // data built from the raw value.
    if (deleted != op.deleted) {
        // A wire value other than 0/1 is sealed with its own digits.
        const QByteArray nonce = QByteArray::fromBase64(op.nonce.toLatin1());
        const QByteArray sealedBytes = Crypto::aesGcmSeal(credentials->keyData, nonce, text.toUtf8(),
                                                          SyncRecordSeal::associatedData(id, updatedAt, orderKey, deleted));
        r.ciphertext = QString::fromLatin1(sealedBytes.toBase64());
    }
    return r;
}

} // namespace EngineTest
