// A seeded simulation of three devices syncing one note through the relay's own protocol
// core and storage, in process. Every message travels as a real JSON frame. Devices edit
// at random (new notes at the top, body edits, moves, deletes, pasted copies with their
// headers), clocks disagree, connections drop with frames in flight, a push result gets
// lost or a push arrives twice, and the relay answers hellos in pages while pushes from
// several devices are committed together. Two devices also type into the same section or
// the head at once, or each type at the end of a different existing line of one section,
// and a push can be taken by the relay just before its connection drops. At quiescence
// every note must be equal, every section must hold a text some device made, every line
// typed on any device that no user removed must be in the note (save the lines of a
// version that the relay let another device's push replace when that device never took
// the replaced version in: no client can know of those), and no edited line may stand in
// its old form beside its new one.
//
// NARVELO_SYNC_SIM_SEEDS=<n> runs n seeds (from NARVELO_SYNC_SIM_FIRST, default 1);
// NARVELO_SYNC_SIM_SEED=<s> runs just seed s. ctest runs the seeds in ranges, one entry each.

#include "SyncTestSupport.h"

#include "core/RelayCore.h"
#include "core/SqliteStorage.h"
#include "foundation/Crypto.h"
#include "model/JournalLogic.h"
#include "model/TearLine.h"
#include "support/TestSupport.h"
#include "sync/SyncBodyHash.h"
#include "sync/SyncClientMessage.h"
#include "sync/SyncCompareAndSet.h"
#include "sync/SyncEngineCore.h"
#include "sync/SyncServerMessage.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>

namespace {

constexpr qint64 kStart = 1740816000000;
constexpr int kDevices = 3;
constexpr int kSteps = 160;
constexpr int kDefaultSeeds = 10000;

// Sealing is not what this simulation tests: a record's "ciphertext" is a fixed 16-byte
// stand-in for the tag followed by the plaintext, and every nonce is 12 zero bytes.
const QString kNonce = QStringLiteral("AAAAAAAAAAAAAAAA");
const QByteArray kTag(16, 't');

QString sealed(const QString &plaintext)
{
    return QString::fromLatin1((kTag + plaintext.toUtf8()).toBase64());
}

QString opened(const QString &ciphertext)
{
    return QString::fromUtf8(QByteArray::fromBase64(ciphertext.toLatin1()).mid(kTag.size()));
}

// The relay's database for the whole run, on a memory file system when there is one (its
// commits sync to disk), removed when the tests end. Every seed works in a sync space of
// its own.
narvelo::relay::SqliteStorage &relayStorage()
{
    struct Holder
    {
        QString dir;
        std::unique_ptr<narvelo::relay::SqliteStorage> storage;

        Holder()
        {
            const QString shm = QStringLiteral("/dev/shm");
            if (QFileInfo(shm).isDir() && QFileInfo(shm).isWritable()) {
                dir = shm + QStringLiteral("/narvelo-sync-sim-%1").arg(QCoreApplication::applicationPid());
                QDir(dir).removeRecursively();
                if (!QDir().mkpath(dir))
                    dir.clear();
            }
            if (dir.isEmpty())
                dir = TestSupport::freshDir(QStringLiteral("sync-sim"));
            storage = std::make_unique<narvelo::relay::SqliteStorage>((dir + QStringLiteral("/relay.sqlite")).toStdString());
        }
        ~Holder()
        {
            storage.reset();
            QDir(dir).removeRecursively();
        }
    };
    static Holder holder;
    return *holder.storage;
}

struct ToDevice
{
    QByteArray frame;
    bool notifyWritten = false;
    narvelo::relay::RelayCore::ConnectionId connection = 0;
};

struct World;

// The relay side of the world: the relay's protocol core over its SQLite storage, with one
// outlet per device connection. A device may hand the core its next frame only when the
// core asked for it; a page of a hello answer is followed by the next one once the device
// has taken it in.
class RelayHarness
{
public:
    using ConnectionId = narvelo::relay::RelayCore::ConnectionId;

    class Link final : public narvelo::relay::Outlet
    {
    public:
        Link(RelayHarness &harness, int device) : m_harness(harness), m_device(device) {}
        void send(narvelo::relay::Frame frame) override { m_harness.fromCore(m_device, *this, frame); }
        void readNext() override { ready = true; }
        void drop() override { dropped = true; }

        ConnectionId id = 0;
        bool ready = false;
        bool dropped = false;

    private:
        RelayHarness &m_harness;
        int m_device;
    };

    RelayHarness(World &world, quint64 seed);

    bool isOpen(int device) const { return m_links[device] != nullptr; }
    bool canTake(int device) const { return m_links[device] && m_links[device]->ready && !m_links[device]->dropped; }
    ConnectionId connection(int device) const { return m_links[device] ? m_links[device]->id : 0; }

    void open(int device);
    void close(int device);
    void receive(int device, const QByteArray &frame);
    void written(int device, ConnectionId connection);
    void commit();
    void noteReplacements();
    void noteStored(const narvelo::relay::StoredRecord &r);
    bool pushesWaiting() const { return m_core.pendingPushes() > 0; }

    // Everything the space holds now, in revision order.
    std::vector<narvelo::relay::StoredRecord> records() const;

private:
    void fromCore(int device, Link &link, const narvelo::relay::Frame &frame);
    QByteArray reordered(const QByteArray &text);

    World &m_world;
    std::string m_userId;
    narvelo::relay::RelayCore m_core;
    std::unique_ptr<Link> m_links[kDevices];
    std::vector<std::unique_ptr<Link>> m_closed; // kept: the core may still name them
    std::map<std::string, narvelo::relay::StoredRecord> m_lastStored;
    bool m_storedSince = false; // a push result went out since the last look
    struct Op
    {
        int device;
        qint64 stamp;
        bool deleted;
        QString text;
    };
    QHash<QString, Op> m_uncommitted; // the last op of each id received since the last commit
};

struct Version
{
    qint64 updatedAt;
    bool deleted;
    QString hash;
};

// One device: the note, the sync state and the engine's handling of messages, reduced
// to what the sync core needs.
struct Device
{
    World *world = nullptr;
    int index = 0;
    QString deviceId;
    qint64 skew = 0;
    QString note;
    QString lastSeen;
    SyncState state;
    bool pairing = true;
    bool connected = false;
    QList<SyncRecord> initialBuffer;
    int pushCount = 0;
    bool trace = false;
    // What each push carried, so a result only prunes the entries it acknowledges and a
    // newer edit of the same section queued meanwhile stays queued.
    QHash<QString, QHash<QString, qint64>> pushed;
    QHash<QString, QHash<QString, QString>> pushedTexts; // the live texts of each push
    // The base revision each op of a push named, for the pushes whose answer has not come:
    // the relay may have taken them unseen here. An answer lost on the way looks here like
    // one still coming, so both count.
    QHash<QString, QHash<QString, std::optional<qint64>>> unanswered;
    bool pushUnanswered(const QString &id) const
    {
        const std::optional<qint64> held = SyncCompareAndSet::baseRevFor(state, id);
        for (const auto &bases : unanswered) {
            if (bases.contains(id) && bases.value(id) == held)
                return true;
        }
        return false;
    }
    // The last text of each record agreed with the relay: the base of a three-way merge.
    QHash<QString, QString> bases;
    // The base this device's accepted pushes of a record started from (the agreed text the
    // first of them replaced), until a remote version is taken in.
    QHash<QString, QString> replacedBases;
    QSet<QString> seen; // "id@updatedAt" of every remote version taken in
    // Sections merged here without an exact base (a push whose result this device never
    // heard of): every line kept, old forms too.
    QSet<QString> mergedWithoutBase;

    qint64 now() const;
    void send(const SyncClientMessage &m);
    void logVersions(const QList<OutboxEntry> &entries);

    void enable()
    {
        pairing = false;
        const QString filled = JournalLogic::backfillSectionIds(note, idGen()).content;
        const auto repaired = SyncSnapshot::resolveDuplicateIds(SyncSnapshot::split(filled), {}, idGen());
        state = SyncState::empty();
        logVersions(SyncEngineCore::diff(repaired.doc, state, deviceId, now(), suffixGen()));
        note = SyncSnapshot::join(repaired.doc);
        lastSeen = note;
    }

    void connect();

    void noteContentDidChange()
    {
        if (pairing || note == lastSeen)
            return;
        lastSeen = note;
        QHash<QString, QString> hashes;
        for (const auto &[id, entry] : state.shadow)
            hashes.insert(id, entry.bodyHash);
        const auto repaired = SyncSnapshot::resolveDuplicateIds(SyncSnapshot::split(note), hashes, idGen());
        if (repaired.changed) {
            note = SyncSnapshot::join(repaired.doc);
            lastSeen = note;
        }
        logVersions(SyncEngineCore::diff(repaired.doc, state, deviceId, now(), suffixGen()));
    }

    int openAnswers = 0; // hello answers not yet taken in whole

    void flushOutbox()
    {
        // A push made before the relay's current versions are taken in could replace one
        // this device never saw; it waits for the answer.
        if (state.outbox.isEmpty() || !connected || openAnswers > 0)
            return;
        QList<SyncRecordOp> ops;
        QHash<QString, qint64> carried;
        QHash<QString, QString> texts;
        QHash<QString, std::optional<qint64>> named;
        for (const OutboxEntry &e : state.outbox) {
            ops.append({e.id, e.updatedAt, e.orderKey, e.deleted ? 1 : 0, deviceId, kNonce, sealed(e.plaintext),
                        SyncCompareAndSet::baseRevFor(state, e.id)});
            named.insert(e.id, SyncCompareAndSet::baseRevFor(state, e.id));
            carried.insert(e.id, e.updatedAt);
            if (!e.deleted)
                texts.insert(e.id, e.plaintext);
        }
        const QString pushId = QStringLiteral("%1-%2").arg(deviceId).arg(++pushCount);
        pushed.insert(pushId, carried);
        pushedTexts.insert(pushId, texts);
        unanswered.insert(pushId, named);
        send(SyncClientMessage::push(pushId, ops));
    }

    QList<DecryptedRecord> open(const QList<SyncRecord> &records)
    {
        for (const SyncRecord &r : records)
            seen.insert(r.id + '@' + QString::number(r.updatedAt));
        QList<DecryptedRecord> out;
        for (const SyncRecord &r : records)
            out.append({r.id, r.rev, r.updatedAt, r.orderKey, r.deleted == 1, opened(r.ciphertext)});
        return out;
    }

    void applyRemoteRecords(const QList<SyncRecord> &records, SyncEngineCore::RemoteOrigin origin)
    {
        if (records.isEmpty())
            return;
        noteContentDidChange();
        SyncEngineCore::RemoteApplyContext context{
            [this](const QString &id) { return bases.contains(id) ? std::optional(bases.value(id)) : std::nullopt; }, now(),
            [this](const QString &id) {
                return replacedBases.contains(id) ? std::optional(replacedBases.value(id)) : std::nullopt;
            }};
        context.unansweredPush = [this](const QString &id) { return pushUnanswered(id); };
        SyncEngineCore::RemoteApplyEffects effects;
        const auto doc = SyncEngineCore::applyRemote(open(records), SyncSnapshot::split(note), state, origin, context, &effects);
        logVersions(effects.queued);
        mergedWithoutBase.unite(effects.mergedWithoutBase);
        for (auto it = effects.agreed.cbegin(); it != effects.agreed.cend(); ++it) {
            bases.insert(it.key(), it.value());
            replacedBases.remove(it.key());
        }
        for (auto it = effects.mergedUnseen.cbegin(); it != effects.mergedUnseen.cend(); ++it)
            replacedBases.insert(it.key(), it.value());
        if (doc) {
            note = SyncSnapshot::join(*doc);
            if (trace && SyncSnapshot::split(note) != *doc) {
                qInfo().noquote() << "rebuilt note does not split back into the same sections on dev" << index;
                for (const SyncSection &s : doc->sections)
                    qInfo().noquote() << "  [" << s.id << "]" << s.text;
            }
            lastSeen = note;
        }
    }

    void performInitialMerge(qint64 latestRev)
    {
        const QList<SyncRecord> buffered = std::exchange(initialBuffer, {});
        const QString filled = JournalLogic::backfillSectionIds(note, idGen()).content;
        const QString local = SyncSnapshot::join(SyncSnapshot::resolveDuplicateIds(SyncSnapshot::split(filled), {}, idGen()).doc);
        const auto merged = SyncEngineCore::unionMerge(
            open(buffered), local, deviceId, now(), idGen(),
            [](qint64 ms, const QString &id) { return TearLine::marker(QDateTime::fromSecsSinceEpoch(ms / 1000, Qt::UTC), id, {}); },
            suffixGen());
        state = merged.state;
        state.lastServerRev = std::max(state.lastServerRev, latestRev);
        bases.clear();
        replacedBases.clear();
        for (const SyncRecord &r : buffered) {
            if (r.deleted != 1 && state.baseRevs.count(r.id) && state.baseRevs.at(r.id) == r.rev)
                bases.insert(r.id, opened(r.ciphertext));
        }
        logVersions(state.outbox);
        note = merged.content;
        lastSeen = note;
        pairing = false;
        flushOutbox();
    }

    void receive(const QByteArray &frame);
    void receiveFrame(const QByteArray &frame)
    {
        const auto decoded = SyncServerMessage::decode(frame);
        ASSERT_TRUE(std::holds_alternative<SyncServerMessage>(decoded)) << frame.constData();
        const auto &body = std::get<SyncServerMessage>(decoded).body;
        if (const auto *m = std::get_if<SyncServerMessage::Records>(&body)) {
            ASSERT_GE(m->latestRev, std::max(state.lastServerRev, state.maxAcceptedRev)) << "the relay never loses data here";
            if (state.shadow.empty()) {
                if (!m->hasMore && openAnswers > 0)
                    --openAnswers;
                initialBuffer.append(m->records);
                if (!m->hasMore)
                    performInitialMerge(m->latestRev);
                return;
            }
            if (!m->hasMore && openAnswers > 0)
                --openAnswers;
            applyRemoteRecords(m->records, SyncEngineCore::RemoteOrigin::Server);
            if (m->hasMore)
                return;
            state.lastServerRev = std::max(state.lastServerRev, m->latestRev);
            flushOutbox();
        } else if (const auto *m = std::get_if<SyncServerMessage::PushResult>(&body)) {
            const QHash<QString, qint64> carried = pushed.value(m->pushId);
            unanswered.remove(m->pushId);
            auto carriedHere = [&carried](const OutboxEntry &e) {
                return carried.contains(e.id) && carried.value(e.id) == e.updatedAt;
            };
            QList<qint64> revs;
            const QHash<QString, QString> texts = pushedTexts.value(m->pushId);
            for (const SyncAccepted &a : m->accepted) {
                revs.append(a.rev);
                if (texts.contains(a.id)) {
                    if (!replacedBases.contains(a.id) && bases.contains(a.id))
                        replacedBases.insert(a.id, bases.value(a.id));
                    bases.insert(a.id, texts.value(a.id));
                    state.baseRevs[a.id] = a.rev;
                } else if (carried.contains(a.id)) {
                    state.baseRevs[a.id] = a.rev; // a deletion: no text to merge against
                }
                state.outbox.removeIf([&](const OutboxEntry &e) { return e.id == a.id && carriedHere(e); });
            }
            SyncEngineCore::advanceAfterPushResult(revs, state);
            // The refused versions leave the queue first; the note still holds them, so a
            // text of this device that differs is merged rather than dropped.
            for (const SyncRecord &r : m->rejected)
                state.outbox.removeIf([&](const OutboxEntry &e) { return e.id == r.id && carriedHere(e); });
            applyRemoteRecords(m->rejected, SyncEngineCore::RemoteOrigin::PushRejected);
        } else if (std::holds_alternative<SyncServerMessage::Error>(body)) {
            ADD_FAILURE() << "the relay refused a message: " << frame.constData();
        } else if (const auto *m = std::get_if<SyncServerMessage::Changed>(&body)) {
            // While pairing the initial merge takes everything in; a change that arrives
            // meanwhile is fetched again by the hello that follows.
            if (pairing)
                return;
            qint64 newRev = m->prevRev;
            for (const SyncRecord &r : m->records)
                newRev = std::max(newRev, r.rev);
            if (m->prevRev == state.lastServerRev) {
                state.lastServerRev = newRev;
                applyRemoteRecords(m->records, SyncEngineCore::RemoteOrigin::Changed);
            } else {
                // A gap before these records: they are taken in all the same (a version
                // they replace may be gone by the time the answer comes) and the gap is
                // asked for.
                applyRemoteRecords(m->records, SyncEngineCore::RemoteOrigin::Changed);
                send(SyncClientMessage::hello(state.lastServerRev));
            }
        }
    }

    std::function<QString()> idGen();
    OrderKey::Suffix suffixGen();
};

struct World
{
    explicit World(quint64 seed) : random(seed), relay(*this, seed) {}

    SyncTest::Seeded random;
    qint64 time = kStart;
    RelayHarness relay;
    Device devices[kDevices];
    QList<QByteArray> toRelay[kDevices];
    QList<ToDevice> toDevice[kDevices];
    std::map<QString, QList<Version>> versions; // every version any device queued
    bool faults = true;
    bool trace = qEnvironmentVariableIsSet("NARVELO_SYNC_SIM_TRACE");
    // Every line a user typed and no user removed: each must be in the converged note.
    // Typed lines are unique ("⟨n⟩" at the end), so a line is found by its text.
    int typedCount = 0;
    QSet<QString> typed;

    QString typedLine(const QString &text)
    {
        const QString line = text + QStringLiteral(" ⟨%1⟩").arg(++typedCount);
        typed.insert(line);
        return line;
    }
    // Existing lines changed by typing at their end (old form, new form): where the change
    // reached the relay through a merge against an exact base, the old form must not stand
    // beside the new one.
    struct Edited
    {
        QString id; // the section
        QString old;
        QString now;
    };
    QList<Edited> edited;
    // The user removed `text` as it stood on their device.
    void removedByUser(const QString &text)
    {
        for (const QString &line : text.split('\n'))
            typed.remove(line);
    }
    // A version of `id` stamped `stamp` that the relay let device `by`'s push replace.
    struct Replacement
    {
        QString id;
        qint64 stamp;
        int by;
        QString replaced;
        QString replacing;
    };
    QList<Replacement> replacements;
    void replacedByRelay(const QString &id, qint64 stamp, int by, const QString &replaced, const QString &replacing)
    {
        replacements.append({id, stamp, by, replaced, replacing});
    }
    // At quiescence: a replacement was blind only if the replacing device never took the
    // replaced version in. One it did take in must have been merged there.
    int settleReplacements()
    {
        int blind = 0;
        for (const Replacement &r : std::as_const(replacements)) {
            if (devices[r.by].seen.contains(r.id + '@' + QString::number(r.stamp)))
                continue;
            ++blind;
            const QStringList kept = r.replacing.split('\n');
            for (const QString &line : r.replaced.split('\n')) {
                if (!kept.contains(line))
                    typed.remove(line);
            }
        }
        return blind;
    }

    void log(int device, const QString &what)
    {
        if (!trace)
            return;
        const Device &d = devices[device];
        qInfo().noquote() << QStringLiteral("t=%1 dev%2 %3 | sections=%4 shadow=%5 outbox=%6 rev=%7 pairing=%8")
                                 .arg(time - kStart).arg(device).arg(what)
                                 .arg(SyncSnapshot::split(d.note).sections.size()).arg(d.state.shadow.size())
                                 .arg(d.state.outbox.size()).arg(d.state.lastServerRev).arg(d.pairing);
    }

    // Hands the device's next frame to the relay, when the relay is ready to read it.
    bool deliverToRelay(int from)
    {
        if (toRelay[from].isEmpty() || !relay.canTake(from))
            return false;
        const QByteArray frame = toRelay[from].takeFirst();
        // The same push arriving twice (a client that re-sent it over a flaky link): the
        // relay must take it as a repeat.
        if (faults && frame.contains("\"type\":\"push\"") && random.chance(0.03))
            toRelay[from].prepend(frame);
        relay.receive(from, frame);
        // Pushes wait for a commit, which may take those of several devices at once.
        if (!faults || random.chance(0.5))
            relay.commit();
        return true;
    }

    bool deliverToDevice(int to)
    {
        if (toDevice[to].isEmpty())
            return false;
        const ToDevice next = toDevice[to].takeFirst();
        devices[to].receive(next.frame);
        if (next.notifyWritten)
            relay.written(to, next.connection);
        return true;
    }

    void disconnect(int index)
    {
        devices[index].connected = false;
        devices[index].openAnswers = 0;
        toRelay[index].clear();
        toDevice[index].clear();
        relay.close(index);
    }
};

RelayHarness::RelayHarness(World &world, quint64 seed)
    : m_world(world)
    , m_userId(Crypto::sha256(QByteArray::number(seed)).toHex().toStdString())
    , m_core(relayStorage(), narvelo::relay::CoreOptions{3, narvelo::relay::limits::maxPageBytes,
                                                          narvelo::relay::limits::maxBacklogBytes,
                                                          [&world] { return world.time; }})
{
}

void RelayHarness::open(int device)
{
    close(device);
    m_links[device] = std::make_unique<Link>(*this, device);
    Link &link = *m_links[device];
    link.id = m_core.open({m_userId, m_world.devices[device].deviceId.toStdString()}, link);
}

void RelayHarness::close(int device)
{
    if (!m_links[device])
        return;
    m_core.close(m_links[device]->id);
    m_closed.push_back(std::move(m_links[device]));
}

// The relay keeps the later stamp of a record whole, so a device's push can replace a
// version of another device that it has not seen. Every such replacement is noted; at
// quiescence the ones whose replacing device never took the replaced version in (its
// connection dropped before that version reached it) were blind: only the relay could
// tell, so the lines of those versions are no longer counted as lines that must survive.
void RelayHarness::commit()
{
    m_core.commit();
    m_uncommitted.clear();
    m_storedSince = true;
    noteReplacements();
}

void RelayHarness::noteReplacements()
{
    if (!m_storedSince)
        return;
    m_storedSince = false;
    for (const narvelo::relay::StoredRecord &r : records())
        noteStored(r);
}

// Sees versions in revision order, from the storage and from the changes the relay sends
// (the storage alone misses a version replaced within one commit).
void RelayHarness::noteStored(const narvelo::relay::StoredRecord &r)
{
    auto &last = m_lastStored[r.id];
    if (r.rev <= last.rev)
        return;
    const narvelo::relay::StoredRecord old = std::exchange(last, r);
    if (old.rev == 0 || old.deleted == 1 || old.deviceId == r.deviceId)
        return;
    int by = -1;
    for (const Device &d : m_world.devices)
        by = d.deviceId.toStdString() == r.deviceId ? d.index : by;
    if (by < 0)
        return;
    m_world.replacedByRelay(QString::fromStdString(r.id), old.updatedAt, by, opened(QString::fromStdString(old.ciphertext)),
                            opened(QString::fromStdString(r.ciphertext)));
}

void RelayHarness::receive(int device, const QByteArray &frame)
{
    // Two devices' versions of one record committed together: neither device saw the
    // other's. When the later stamp was received second it replaces the first.
    if (frame.contains("\"type\":\"push\"")) {
        const QJsonArray ops = QJsonDocument::fromJson(frame).object().value("ops").toArray();
        for (const QJsonValue &v : ops) {
            const QJsonObject o = v.toObject();
            const QString id = o.value("id").toString();
            const qint64 stamp = qint64(o.value("updatedAt").toDouble());
            const QString text = opened(o.value("ciphertext").toString());
            const auto earlier = m_uncommitted.constFind(id);
            if (earlier != m_uncommitted.cend() && earlier->device != device && earlier->stamp < stamp && !earlier->deleted)
                m_world.replacedByRelay(id, earlier->stamp, device, earlier->text, text);
            m_uncommitted.insert(id, {device, stamp, o.value("deleted").toInt() == 1, text});
        }
    }
    Link &link = *m_links[device];
    link.ready = false;
    m_core.receive(link.id, std::string_view(frame.constData(), size_t(frame.size())));
}

void RelayHarness::written(int device, ConnectionId connection)
{
    if (m_links[device] && m_links[device]->id == connection)
        m_core.written(connection);
}

void RelayHarness::fromCore(int device, Link &link, const narvelo::relay::Frame &frame)
{
    // Records are stored before the answers that report them go out, to whomever.
    if (frame.text && frame.text->find("\"type\":\"changed\"") != std::string::npos) {
        const QJsonArray changed = QJsonDocument::fromJson(QByteArray::fromStdString(*frame.text)).object().value("records").toArray();
        for (const QJsonValue &v : changed) {
            const QJsonObject o = v.toObject();
            noteStored({o.value("id").toString().toStdString(), qint64(o.value("rev").toDouble()),
                        qint64(o.value("updatedAt").toDouble()), o.value("orderKey").toString().toStdString(),
                        o.value("deleted").toInt(), o.value("deviceId").toString().toStdString(),
                        o.value("nonce").toString().toStdString(), o.value("ciphertext").toString().toStdString()});
        }
    }
    if (frame.text && frame.text->find("\"type\":\"pushResult\"") != std::string::npos) {
        m_storedSince = true;
        noteReplacements();
    }
    if (m_links[device].get() != &link)
        return; // a connection that is gone
    const QByteArray text = QByteArray::fromStdString(*frame.text);
    // A push result the relay failed to send.
    if (m_world.faults && text.contains("\"type\":\"pushResult\"") && m_world.random.chance(0.03))
        return;
    QList<ToDevice> &queue = m_world.toDevice[device];
    // A relay instance that learns of another instance's commit late passes that change on
    // after it answered this device's push: the change comes in behind the push result.
    if (m_world.faults && text.contains("\"type\":\"pushResult\"") && !queue.isEmpty()
        && queue.last().frame.contains("\"type\":\"changed\"") && m_world.random.chance(0.3)) {
        queue.insert(queue.size() - 1, {reordered(text), frame.notifyWritten, link.id});
        return;
    }
    queue.append({reordered(text), frame.notifyWritten, link.id});
}

QByteArray RelayHarness::reordered(const QByteArray &text)
{
    // The relay sends records in revision order; the client must not depend on it.
    if (!m_world.faults || !m_world.random.chance(0.5))
        return text;
    QJsonObject o = QJsonDocument::fromJson(text).object();
    QJsonArray records = o.value("records").toArray();
    if (records.size() < 2)
        return text;
    QList<QJsonValue> list(records.begin(), records.end());
    std::shuffle(list.begin(), list.end(), m_world.random.rng);
    QJsonArray shuffled;
    for (const QJsonValue &v : list)
        shuffled.append(v);
    o.insert("records", shuffled);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::vector<narvelo::relay::StoredRecord> RelayHarness::records() const
{
    auto &storage = relayStorage();
    return storage.readRecords(m_userId, 0, storage.latestRev(m_userId), 1000000, std::size_t(1) << 40).records;
}

void Device::receive(const QByteArray &frame)
{
    receiveFrame(frame);
    world->log(index, "received " + QString::fromUtf8(frame.left(world->trace ? 400 : 0)));
}

qint64 Device::now() const
{
    return world->time + skew;
}

void Device::connect()
{
    connected = true;
    world->relay.open(index);
    send(SyncClientMessage::hello(state.lastServerRev));
}

void Device::send(const SyncClientMessage &m)
{
    if (!connected)
        return;
    const QByteArray frame = m.encode();
    if (frame.contains("\"type\":\"hello\""))
        ++openAnswers;
    world->toRelay[index].append(frame);
}

void Device::logVersions(const QList<OutboxEntry> &entries)
{
    for (const OutboxEntry &e : entries)
        world->versions[e.id].append({e.updatedAt, e.deleted, SyncBodyHash::hash(e.plaintext)});
}

std::function<QString()> Device::idGen()
{
    return world->random.idGenerator();
}

OrderKey::Suffix Device::suffixGen()
{
    return world->random.suffixGenerator();
}

QString randomBody(SyncTest::Seeded &random, World *typing = nullptr)
{
    static const QStringList words = {"朝", "meeting", "- [ ] task", "# 見出し", "note", "", "**bold**"};
    QString out;
    const int lines = 1 + random.below(3);
    for (int i = 0; i < lines; ++i) {
        const QString line = words.at(random.below(int(words.size()))) + QString::number(random.below(100));
        out += (typing ? typing->typedLine(line) : line) + "\n";
    }
    return out;
}

// Two devices type into the same place at nearly the same moment: the same section (one
// both hold) or the head, before either has sent anything.
void typeConcurrently(World &w, Device &a, Device &b)
{
    SyncDocument docA = SyncSnapshot::split(a.note);
    SyncDocument docB = SyncSnapshot::split(b.note);
    QStringList shared;
    for (const SyncSection &s : docA.sections) {
        if (std::any_of(docB.sections.begin(), docB.sections.end(), [&s](const SyncSection &t) { return t.id == s.id; }))
            shared.append(s.id);
    }
    const QString id = shared.isEmpty() || w.random.chance(0.3) ? QString() : shared.at(w.random.below(int(shared.size())));
    for (auto [device, doc] : {std::pair{&a, &docA}, std::pair{&b, &docB}}) {
        const QString line = w.typedLine(QStringLiteral("dev%1").arg(device->index)) + "\n";
        if (id.isEmpty()) {
            doc->head += line;
        } else {
            for (SyncSection &s : doc->sections) {
                if (s.id == id) {
                    s.text += line;
                    break;
                }
            }
        }
        device->note = SyncSnapshot::join(*doc);
        device->noteContentDidChange();
    }
}

// Two devices each type at the end of a different existing line of one section at once.
void editLinesConcurrently(World &w, Device &a, Device &b)
{
    SyncDocument docA = SyncSnapshot::split(a.note);
    SyncDocument docB = SyncSnapshot::split(b.note);
    for (const SyncSection &s : docA.sections) {
        const auto other = std::find_if(docB.sections.begin(), docB.sections.end(),
                                         [&s](const SyncSection &t) { return t.id == s.id && t.text == s.text; });
        QStringList lines = s.text.split('\n');
        // Body lines that stand once, typed by a user (unique), and are not markers.
        QList<int> candidates;
        for (int i = 1; i < lines.size(); ++i) {
            if (w.typed.contains(lines[i]) && lines.count(lines[i]) == 1)
                candidates.append(i);
        }
        if (other == docB.sections.end() || candidates.size() < 2)
            continue;
        // Both made from the version the relay holds, which both agreed on: an exact base.
        const bool exact = a.bases.value(s.id) == s.text && b.bases.value(s.id) == s.text && a.state.baseRevs.count(s.id)
            && b.state.baseRevs.count(s.id) && a.state.baseRevs.at(s.id) == b.state.baseRevs.at(s.id);
        const int first = candidates.at(w.random.below(int(candidates.size())));
        int second = first;
        while (second == first)
            second = candidates.at(w.random.below(int(candidates.size())));
        for (auto [device, doc, at] : {std::tuple{&a, &docA, first}, std::tuple{&b, &docB, second}}) {
            for (SyncSection &section : doc->sections) {
                if (section.id != s.id)
                    continue;
                QStringList mine = section.text.split('\n');
                const QString old = mine[at];
                const QString now = w.typedLine(old + QStringLiteral(" +dev%1").arg(device->index));
                w.typed.remove(old);
                if (exact)
                    w.edited.append({s.id, old, now});
                mine[at] = now;
                section.text = mine.join('\n');
            }
            device->note = SyncSnapshot::join(*doc);
            device->noteContentDidChange();
        }
        return;
    }
}

// One random edit of the note, as a user would make it in the editor.
void editNote(Device &d, SyncTest::Seeded &random)
{
    World *typing = d.world;
    SyncDocument doc = SyncSnapshot::split(d.note);
    const int n = int(doc.sections.size());
    const int pick = n ? random.below(n) : 0;
    switch (random.below(8)) {
    case 0:
    case 1: { // a new note at the top
        const QString id = random.sectionId();
        const QString header = TearLine::marker(QDateTime::fromMSecsSinceEpoch(d.now(), Qt::UTC), id, {});
        doc.sections.insert(0, {id, header + "\n" + randomBody(random, typing)});
        break;
    }
    case 2:
    case 3: // a body edit
        if (n)
            doc.sections[pick].text += randomBody(random, typing);
        else
            doc.head += randomBody(random, typing);
        break;
    case 4: // a move
        if (n > 1)
            doc.sections.move(pick, random.below(n));
        break;
    case 5: // a delete, never of the last section
        if (n > 1) {
            typing->removedByUser(doc.sections[pick].text);
            doc.sections.removeAt(pick);
        }
        break;
    case 6: // a pasted copy of a section, header included
        if (n)
            doc.sections.insert(random.below(n + 1), doc.sections[pick]);
        break;
    default: // the text above the first note, or a tear-line without an id in a body
        if (random.chance(0.5) || !n) {
            typing->removedByUser(doc.head);
            doc.head = randomBody(random, typing);
        }
        else
            doc.sections[pick].text += "<!-- tear-line:2025-03-01T00:00:00Z -->\n";
        break;
    }
    d.note = SyncSnapshot::join(doc);
    if (d.note.isEmpty())
        d.note = "x\n";
}

QString initialNote(SyncTest::Seeded &random, int device)
{
    QString note = random.chance(0.5) ? QString("device %1 top\n").arg(device) : QString();
    const int n = random.below(4);
    for (int i = 0; i < n; ++i) {
        // Some notes start alike on two devices, so the first merge matches bodies.
        const QString body = random.chance(0.3) ? QString("shared note %1\n").arg(i) : randomBody(random);
        note += TearLine::marker(QDateTime::fromSecsSinceEpoch(1740787200 + i, Qt::UTC), random.sectionId(), {}) + "\n" + body;
    }
    if (random.chance(0.2))
        note += "<!-- tear-line:2025-03-01T00:00:00Z -->\nold note without id\n";
    return note;
}

// Structural form of a note: the head and every section, compared by body hash.
QStringList shape(const QString &note)
{
    const SyncDocument doc = SyncSnapshot::split(note);
    QStringList out = {"head:" + SyncBodyHash::hash(doc.head.isEmpty() ? QString() : doc.head)};
    for (const SyncSection &s : doc.sections)
        out.append(s.id + ":" + SyncBodyHash::hash(s.text));
    return out;
}

// Runs one seed; returns an empty text on success, else what went wrong.
QString runSeed(quint64 seed)
{
    World w(seed);
    SyncTest::Seeded &random = w.random;
    for (int i = 0; i < kDevices; ++i) {
        Device &d = w.devices[i];
        d.world = &w;
        d.index = i;
        d.deviceId = QStringLiteral("mac-dev%1").arg(i);
        d.trace = w.trace;
        // One clock in three runs ahead or behind by up to two seconds.
        d.skew = random.chance(0.33) ? random.below(4001) - 2000 : 0;
        d.note = initialNote(random, i);
    }
    w.devices[0].enable();
    for (Device &d : w.devices)
        d.connect();

    for (int step = 0; step < kSteps; ++step) {
        w.time += random.chance(0.7) ? random.below(3) : random.below(3000);
        Device &d = w.devices[random.below(kDevices)];
        const int action = random.below(100);
        if (action < 20) {
            editNote(d, random);
            w.log(d.index, "edit");
        } else if (action < 24) {
            Device &other = w.devices[(d.index + 1 + random.below(kDevices - 1)) % kDevices];
            if (!d.pairing && !other.pairing)
                typeConcurrently(w, d, other);
            w.log(d.index, "concurrent typing");
        } else if (action < 27) {
            Device &other = w.devices[(d.index + 1 + random.below(kDevices - 1)) % kDevices];
            if (!d.pairing && !other.pairing)
                editLinesConcurrently(w, d, other);
            w.log(d.index, "concurrent line edits");
        } else if (action < 29) {
            // A push that the relay takes, then the connection drops before its result
            // (or anything else) reaches the device.
            if (d.connected) {
                d.noteContentDidChange();
                d.flushOutbox();
                while (w.deliverToRelay(d.index)) {
                }
                w.relay.commit();
                w.disconnect(d.index);
            }
            w.log(d.index, "push, then the connection drops");
        } else if (action < 32) {
            d.noteContentDidChange();
            w.log(d.index, "poll");
        } else if (action < 42) {
            d.flushOutbox();
        } else if (action < 47) {
            d.send(SyncClientMessage::hello(d.state.lastServerRev));
        } else if (action < 50) {
            if (d.connected)
                w.disconnect(d.index);
            else
                d.connect();
            w.log(d.index, d.connected ? "connect" : "disconnect");
        } else {
            // Deliver one frame from a random connection and direction.
            const int who = random.below(kDevices);
            if (random.chance(0.1))
                w.relay.commit();
            else if (!(random.chance(0.5) && w.deliverToRelay(who)))
                w.deliverToDevice(who);
        }
        if (::testing::Test::HasFatalFailure())
            return "fatal failure";
    }

    // Quiescence: everyone connected, no faults; take in edits, push, ask, deliver all.
    w.faults = false;
    for (Device &d : w.devices) {
        if (!d.connected)
            d.connect();
    }
    for (int round = 0;; ++round) {
        if (round == 40)
            return "no quiescence after 40 rounds";
        w.time += 1000;
        for (Device &d : w.devices) {
            d.noteContentDidChange();
            d.flushOutbox();
            d.send(SyncClientMessage::hello(d.state.lastServerRev));
        }
        bool moved = true;
        while (moved) {
            moved = false;
            for (int i = 0; i < kDevices; ++i) {
                while (w.deliverToRelay(i))
                    moved = true;
                while (w.deliverToDevice(i)) {
                    if (::testing::Test::HasFatalFailure())
                        return "fatal failure";
                    moved = true;
                }
            }
            if (w.relay.pushesWaiting()) {
                w.relay.commit();
                moved = true;
            }
        }
        bool settled = true;
        for (Device &d : w.devices)
            settled = settled && !d.pairing && d.state.outbox.isEmpty() && d.note == d.lastSeen;
        if (settled)
            break;
    }

    // Every note has the same sections, in the relay's order, with the relay's texts.
    const QStringList reference = shape(w.devices[0].note);
    for (const Device &d : w.devices) {
        if (w.trace) {
            for (const auto &[id, e] : d.state.shadow)
                qInfo().noquote() << "dev" << d.index << id << e.updatedAt << e.orderKey << e.deleted;
        }
        if (shape(d.note) != reference)
            return QStringLiteral("notes of devices 0 and %3 differ:\n%1\n----\n%2").arg(w.devices[0].note, d.note).arg(d.index);
    }
    QList<std::pair<QString, QString>> liveByKey;
    std::map<QString, SyncRecord> relayRecords;
    for (const narvelo::relay::StoredRecord &r : w.relay.records()) {
        const QString id = QString::fromStdString(r.id);
        relayRecords[id] = SyncRecord{id, r.rev, r.updatedAt, QString::fromStdString(r.orderKey), r.deleted,
                                      QString::fromStdString(r.deviceId), QString::fromStdString(r.nonce),
                                      QString::fromStdString(r.ciphertext)};
    }
    for (const auto &[id, r] : relayRecords) {
        const auto &all = w.versions[id];
        // A newer version than the relay's is one the relay refused (made without seeing
        // the relay's), whose lines went into a merge or were in the relay's already.
        const QString text = opened(r.ciphertext);
        // A copy: clang 14 does not let a lambda capture a structured binding.
        const bool deleted = r.deleted == 1;
        const qint64 stamp = r.updatedAt;
        const bool known = std::any_of(all.begin(), all.end(), [&](const Version &v) {
            return v.updatedAt == stamp && v.deleted == deleted && v.hash == SyncBodyHash::hash(text);
        });
        if (!known)
            return QStringLiteral("relay text of %1 is no version a device made").arg(id);
        if (id == "head") {
            if (reference.first() != "head:" + SyncBodyHash::hash(r.deleted ? QString() : text))
                return QStringLiteral("head differs from the relay");
        } else if (r.deleted != 1) {
            liveByKey.append({r.orderKey + QChar(0) + id, id + ":" + SyncBodyHash::hash(text)});
        }
    }
    for (const auto &[id, all] : w.versions) {
        if (!relayRecords.count(id))
            return QStringLiteral("version of %1 never reached the relay").arg(id);
    }
    w.settleReplacements();
    const QStringList lines = w.devices[0].note.split('\n');
    const QSet<QString> present(lines.begin(), lines.end());
    for (const QString &line : std::as_const(w.typed)) {
        if (!present.contains(line))
            return QStringLiteral("typed line lost: %1\n%2").arg(line, w.devices[0].note);
    }
    // (Within its section: a pasted copy of the section may still hold the old form.)
    const SyncDocument final = SyncSnapshot::split(w.devices[0].note);
    QSet<QString> inexact;
    for (const Device &d : w.devices)
        inexact.unite(d.mergedWithoutBase);
    for (const World::Edited &e : std::as_const(w.edited)) {
        for (const SyncSection &section : final.sections) {
            const QStringList sectionLines = section.text.split('\n');
            if (section.id == e.id && !inexact.contains(e.id) && sectionLines.contains(e.now)
                && sectionLines.contains(e.old))
                return QStringLiteral("old form kept beside its new form: %1\n%2").arg(e.old, section.text);
        }
    }
    std::sort(liveByKey.begin(), liveByKey.end());
    QStringList expected = {reference.first()};
    for (const auto &p : liveByKey)
        expected.append(p.second);
    if (reference != expected)
        return QStringLiteral("notes do not match the relay:\n%1\n--- note shape:\n%2\n--- relay shape:\n%3").arg(w.devices[0].note, reference.join('\n'), expected.join('\n'));
    return {};
}

TEST(SyncSimulation, ThreeDevicesConverge)
{
    QList<quint64> seeds;
    if (qEnvironmentVariableIsSet("NARVELO_SYNC_SIM_SEED")) {
        seeds.append(qEnvironmentVariable("NARVELO_SYNC_SIM_SEED").toULongLong());
    } else {
        const int count = qEnvironmentVariableIsSet("NARVELO_SYNC_SIM_SEEDS")
            ? qEnvironmentVariableIntValue("NARVELO_SYNC_SIM_SEEDS")
            : kDefaultSeeds;
        const int first = qEnvironmentVariableIsSet("NARVELO_SYNC_SIM_FIRST")
            ? qEnvironmentVariableIntValue("NARVELO_SYNC_SIM_FIRST")
            : 1;
        for (int i = first; i < first + count; ++i)
            seeds.append(quint64(i));
    }
    int failures = 0;
    for (quint64 seed : seeds) {
        const QString problem = runSeed(seed);
        if (problem.isEmpty())
            continue;
        ADD_FAILURE() << "simulation seed " << seed << " failed (rerun with NARVELO_SYNC_SIM_SEED=" << seed
                      << "): " << problem.toStdString();
        if (++failures == 5)
            break;
    }
}

} // namespace
