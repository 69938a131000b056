// A seeded simulation of three devices syncing one note through an in-process model of
// the relay. Every message travels as a real JSON frame. Devices edit at random (new
// notes at the top, body edits, moves, deletes, pasted copies with their headers), clocks
// disagree, connections drop with frames in flight, the relay sometimes loses a push
// result or runs a push twice. At quiescence every note must be equal and every section
// must hold its latest-stamped text.
//
// NARVELO_SYNC_SIM_SEEDS=<n> runs n seeds; NARVELO_SYNC_SIM_SEED=<s> runs just seed s.

#include "SyncTestSupport.h"

#include "model/JournalLogic.h"
#include "model/TearLine.h"
#include "sync/SyncBodyHash.h"
#include "sync/SyncClientMessage.h"
#include "sync/SyncEngineCore.h"
#include "sync/SyncServerMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <map>

namespace {

constexpr qint64 kStart = 1740816000000;
constexpr int kDevices = 3;
constexpr int kSteps = 160;
constexpr int kDefaultSeeds = 5000;

// What the relay does with pushes: an op is stored when the relay has no record of its
// id or the op's stamp is newer; the same stamp from the same device is a repeat (a
// re-sent op, acknowledged without a new revision); anything else is refused and the
// stored record returned. Accepted ops go to every other connected device as "changed".
class RelayModel
{
public:
    struct Outgoing
    {
        int to;
        QByteArray frame;
    };

    std::map<QString, SyncRecord> records;
    qint64 latestRev = 0;

    QList<Outgoing> handle(int from, const QByteArray &frame, const QList<int> &others, SyncTest::Seeded &random)
    {
        const QJsonObject o = QJsonDocument::fromJson(frame).object();
        const QString type = o.value("type").toString();
        if (type == "hello")
            return hello(from, o.value("since").toInteger(), random);
        if (type != "push")
            return {};

        const qint64 prevRev = latestRev;
        QJsonArray accepted;
        QJsonArray rejected;
        QList<SyncRecord> stored;
        for (const QJsonValue &value : o.value("ops").toArray()) {
            const SyncRecordOp op = *SyncRecordOp::fromJson(value);
            const auto current = records.find(op.id);
            if (current == records.end() || op.updatedAt > current->second.updatedAt) {
                const SyncRecord r{op.id, ++latestRev, op.updatedAt, op.orderKey, op.deleted, op.deviceId, op.nonce, op.ciphertext};
                records[op.id] = r;
                stored.append(r);
                accepted.append(SyncAccepted{op.id, r.rev}.toJson());
            } else if (op.updatedAt == current->second.updatedAt && op.deviceId == current->second.deviceId) {
                accepted.append(SyncAccepted{op.id, current->second.rev}.toJson());
            } else {
                rejected.append(current->second.toJson());
            }
        }
        QList<Outgoing> out;
        out.append({from, frameOf({{"v", 1}, {"type", "pushResult"}, {"pushId", o.value("pushId")},
                                   {"accepted", accepted}, {"rejected", rejected}})});
        if (!stored.isEmpty()) {
            for (int other : others)
                out.append({other, frameOf({{"v", 1}, {"type", "changed"}, {"prevRev", prevRev}, {"records", shuffled(stored, random)}})});
        }
        return out;
    }

private:
    static QByteArray frameOf(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

    // Records inside one frame may come in any order.
    static QJsonArray shuffled(QList<SyncRecord> list, SyncTest::Seeded &random)
    {
        std::shuffle(list.begin(), list.end(), random.rng);
        QJsonArray array;
        for (const SyncRecord &r : list)
            array.append(r.toJson());
        return array;
    }

    QList<Outgoing> hello(int from, qint64 since, SyncTest::Seeded &random)
    {
        QList<SyncRecord> newer;
        for (const auto &[id, r] : records) {
            if (r.rev > since)
                newer.append(r);
        }
        std::sort(newer.begin(), newer.end(), [](const SyncRecord &a, const SyncRecord &b) { return a.rev < b.rev; });
        constexpr int kPage = 3;
        QList<Outgoing> out;
        qsizetype at = 0;
        do {
            const QList<SyncRecord> page = newer.mid(at, kPage);
            at += kPage;
            out.append({from, frameOf({{"v", 1}, {"type", "records"}, {"records", shuffled(page, random)},
                                       {"latestRev", latestRev}, {"hasMore", at < newer.size()}})});
        } while (at < newer.size());
        return out;
    }
};

struct Version
{
    qint64 updatedAt;
    bool deleted;
    QString hash;
};

struct World;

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

    void connect()
    {
        connected = true;
        send(SyncClientMessage::hello(state.lastServerRev));
    }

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

    void flushOutbox()
    {
        if (state.outbox.isEmpty() || !connected)
            return;
        QList<SyncRecordOp> ops;
        QHash<QString, qint64> carried;
        for (const OutboxEntry &e : state.outbox) {
            ops.append({e.id, e.updatedAt, e.orderKey, e.deleted ? 1 : 0, deviceId, "AAAAAAAAAAAAAAAA",
                        QString::fromLatin1(e.plaintext.toUtf8().toBase64())});
            carried.insert(e.id, e.updatedAt);
        }
        const QString pushId = QStringLiteral("%1-%2").arg(deviceId).arg(++pushCount);
        pushed.insert(pushId, carried);
        send(SyncClientMessage::push(pushId, ops));
    }

    static QList<DecryptedRecord> open(const QList<SyncRecord> &records)
    {
        QList<DecryptedRecord> out;
        for (const SyncRecord &r : records)
            out.append({r.id, r.rev, r.updatedAt, r.orderKey, r.deleted == 1,
                        QString::fromUtf8(QByteArray::fromBase64(r.ciphertext.toLatin1()))});
        return out;
    }

    void applyRemoteRecords(const QList<SyncRecord> &records, SyncEngineCore::RemoteOrigin origin)
    {
        if (records.isEmpty())
            return;
        noteContentDidChange();
        if (const auto doc = SyncEngineCore::applyRemote(open(records), SyncSnapshot::split(note), state, origin)) {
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
                initialBuffer.append(m->records);
                if (!m->hasMore)
                    performInitialMerge(m->latestRev);
                return;
            }
            applyRemoteRecords(m->records, SyncEngineCore::RemoteOrigin::Server);
            if (m->hasMore)
                return;
            state.lastServerRev = std::max(state.lastServerRev, m->latestRev);
            flushOutbox();
        } else if (const auto *m = std::get_if<SyncServerMessage::PushResult>(&body)) {
            const QHash<QString, qint64> carried = pushed.value(m->pushId);
            auto carriedHere = [&carried](const OutboxEntry &e) {
                return carried.contains(e.id) && carried.value(e.id) == e.updatedAt;
            };
            QList<qint64> revs;
            for (const SyncAccepted &a : m->accepted) {
                revs.append(a.rev);
                state.outbox.removeIf([&](const OutboxEntry &e) { return e.id == a.id && carriedHere(e); });
            }
            SyncEngineCore::advanceAfterPushResult(revs, state);
            for (const SyncRecord &r : m->rejected)
                state.outbox.removeIf([&](const OutboxEntry &e) { return e.id == r.id && carriedHere(e); });
            applyRemoteRecords(m->rejected, SyncEngineCore::RemoteOrigin::PushRejected);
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
                applyRemoteRecords(m->records, SyncEngineCore::RemoteOrigin::Server);
            } else {
                send(SyncClientMessage::hello(state.lastServerRev));
            }
        }
    }

    std::function<QString()> idGen();
    OrderKey::Suffix suffixGen();
};

struct World
{
    explicit World(quint64 seed) : random(seed) {}

    SyncTest::Seeded random;
    qint64 time = kStart;
    RelayModel relay;
    Device devices[kDevices];
    QList<QByteArray> toRelay[kDevices];
    QList<QByteArray> toDevice[kDevices];
    std::map<QString, QList<Version>> versions; // every version any device queued
    bool faults = true;
    bool trace = qEnvironmentVariableIsSet("NARVELO_SYNC_SIM_TRACE");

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

    QList<int> connectedExcept(int index) const
    {
        QList<int> out;
        for (int i = 0; i < kDevices; ++i) {
            if (i != index && devices[i].connected)
                out.append(i);
        }
        return out;
    }

    void deliverToRelay(int from)
    {
        const QByteArray frame = toRelay[from].takeFirst();
        const int runs = faults && random.chance(0.03) ? 2 : 1; // a push processed twice
        for (int run = 0; run < runs; ++run) {
            for (const auto &out : relay.handle(from, frame, connectedExcept(from), random)) {
                if (faults && out.frame.contains("\"type\":\"pushResult\"") && random.chance(0.03))
                    continue; // a push result the relay failed to send
                toDevice[out.to].append(out.frame);
            }
        }
    }

    void disconnect(int index)
    {
        devices[index].connected = false;
        toRelay[index].clear();
        toDevice[index].clear();
    }
};

void Device::receive(const QByteArray &frame)
{
    receiveFrame(frame);
    world->log(index, "received " + QString::fromUtf8(frame.left(world->trace ? 400 : 0)));
}

qint64 Device::now() const
{
    return world->time + skew;
}

void Device::send(const SyncClientMessage &m)
{
    if (connected)
        world->toRelay[index].append(m.encode());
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

QString randomBody(SyncTest::Seeded &random)
{
    static const QStringList words = {"朝", "meeting", "- [ ] task", "# 見出し", "note", "", "**bold**"};
    QString out;
    const int lines = 1 + random.below(3);
    for (int i = 0; i < lines; ++i)
        out += words.at(random.below(int(words.size()))) + QString::number(random.below(100)) + "\n";
    return out;
}

// One random edit of the note, as a user would make it in the editor.
void editNote(Device &d, SyncTest::Seeded &random)
{
    SyncDocument doc = SyncSnapshot::split(d.note);
    const int n = int(doc.sections.size());
    const int pick = n ? random.below(n) : 0;
    switch (random.below(8)) {
    case 0:
    case 1: { // a new note at the top
        const QString id = random.sectionId();
        const QString header = TearLine::marker(QDateTime::fromMSecsSinceEpoch(d.now(), Qt::UTC), id, {});
        doc.sections.insert(0, {id, header + "\n" + randomBody(random)});
        break;
    }
    case 2:
    case 3: // a body edit
        if (n)
            doc.sections[pick].text += randomBody(random);
        else
            doc.head += randomBody(random);
        break;
    case 4: // a move
        if (n > 1)
            doc.sections.move(pick, random.below(n));
        break;
    case 5: // a delete, never of the last section
        if (n > 1)
            doc.sections.removeAt(pick);
        break;
    case 6: // a pasted copy of a section, header included
        if (n)
            doc.sections.insert(random.below(n + 1), doc.sections[pick]);
        break;
    default: // the text above the first note, or a tear-line without an id in a body
        if (random.chance(0.5) || !n)
            doc.head = randomBody(random);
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
        if (action < 22) {
            editNote(d, random);
            w.log(d.index, "edit");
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
            if (random.chance(0.5) && !w.toRelay[who].isEmpty())
                w.deliverToRelay(who);
            else if (!w.toDevice[who].isEmpty())
                w.devices[who].receive(w.toDevice[who].takeFirst());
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
                while (!w.toRelay[i].isEmpty()) {
                    w.deliverToRelay(i);
                    moved = true;
                }
                while (!w.toDevice[i].isEmpty()) {
                    w.devices[i].receive(w.toDevice[i].takeFirst());
                    if (::testing::Test::HasFatalFailure())
                        return "fatal failure";
                    moved = true;
                }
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
    for (const auto &[id, r] : w.relay.records) {
        const auto &all = w.versions[id];
        qint64 latest = std::numeric_limits<qint64>::min();
        for (const Version &v : all)
            latest = std::max(latest, v.updatedAt);
        if (r.updatedAt != latest)
            return QStringLiteral("relay holds %1 at %2, newest version %3").arg(id).arg(r.updatedAt).arg(latest);
        const QString text = QString::fromUtf8(QByteArray::fromBase64(r.ciphertext.toLatin1()));
        const bool known = std::any_of(all.begin(), all.end(), [&](const Version &v) {
            return v.updatedAt == latest && v.deleted == (r.deleted == 1) && v.hash == SyncBodyHash::hash(text);
        });
        if (!known)
            return QStringLiteral("relay text of %1 is not a latest version").arg(id);
        if (id == "head") {
            if (reference.first() != "head:" + SyncBodyHash::hash(r.deleted ? QString() : text))
                return QStringLiteral("head differs from the relay");
        } else if (r.deleted != 1) {
            liveByKey.append({r.orderKey + QChar(0) + id, id + ":" + SyncBodyHash::hash(text)});
        }
    }
    for (const auto &[id, all] : w.versions) {
        if (!w.relay.records.count(id))
            return QStringLiteral("version of %1 never reached the relay").arg(id);
    }
    std::sort(liveByKey.begin(), liveByKey.end());
    QStringList expected = {reference.first()};
    for (const auto &p : liveByKey)
        expected.append(p.second);
    if (reference != expected)
        return QStringLiteral("notes do not match the relay:\n%1").arg(w.devices[0].note);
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
        for (int i = 1; i <= count; ++i)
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
