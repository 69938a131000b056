// Cost of taking in one note change: cut the note into sections, hash them and diff them
// against the shadow; and of taking in one remote change, plain or meeting an unsent edit. "unchanged" is the poll after a change elsewhere in the app (every
// section hashed, nothing queued); "one edit" queues exactly one section.

#include "foundation/AppSettings.h"
#include "foundation/OneShotTimer.h"
#include "model/Note.h"
#include "model/NoteStore.h"
#include "model/TearLine.h"
#include "sync/CloudSyncKeychain.h"
#include "sync/KeychainBackend.h"
#include "sync/CloudSyncEngine.h"
#include "sync/SyncEngineCore.h"
#include "sync/SyncPoll.h"
#include "sync/SyncBaseStore.h"
#include "sync/SyncPushLedger.h"
#include "sync/SyncRecordSeal.h"
#include "sync/SyncSnapshot.h"
#include "sync/SyncStateFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace {

constexpr qint64 kNow = 1740816000000;

// A journal of dated notes of about 1 KB each, mixed Japanese and ASCII, until the
// UTF-8 size reaches `bytes`.
QString generatedNote(qsizetype bytes)
{
    std::mt19937 rng(42);
    static const QStringList lines = {
        "今日は朝から雨。駅まで歩いて、電車の中で本を読んだ。",
        "- [ ] 請求書を送る",
        "- [x] meeting notes for the quarterly review",
        "## 振り返り",
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.",
        "> 引用: 小さな一歩を毎日続ける",
        "![image](narvelo://att/0123456789abcdef0123456789abcdef.png)",
    };
    static const QString chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString note = "メモ\n\n";
    qsizetype utf8 = note.toUtf8().size();
    qint64 secs = 1740787200;
    while (utf8 < bytes) {
        QString id;
        for (int i = 0; i < 8; ++i)
            id.append(chars.at(int(rng() % 62)));
        QString section = TearLine::marker(QDateTime::fromSecsSinceEpoch(secs += 86400, Qt::UTC), id, {"日記"}) + "\n";
        while (section.size() < 500)
            section += lines.at(int(rng() % lines.size())) + "\n";
        utf8 += section.toUtf8().size();
        note += section;
    }
    return note;
}

struct Prepared
{
    QString note;
    // Two copies of the note in storage of their own, as a note read again after a change
    // elsewhere is: a pass must compare characters, never find the very same string.
    QString copies[2];
    QString edited[2]; // the note with one section changed two different ways
    QString editedTop[2]; // the same at the top section, where a journal is written
    SyncState state;
};

Prepared prepare(const QString &note)
{
    Prepared p{note, {QString(note.constData(), note.size()), QString(note.constData(), note.size())}, {}, {}, {}};
    const SyncDocument doc = SyncSnapshot::split(note);
    SyncEngineCore::diff(doc, p.state, "bench", kNow);
    p.state.outbox.clear();
    for (int i = 0; i < 2; ++i) {
        SyncDocument changed = doc;
        if (changed.sections.isEmpty())
            changed.head += QStringLiteral("edit %1\n").arg(i);
        else
            changed.sections[changed.sections.size() / 2].text += QStringLiteral("edit %1\n").arg(i);
        p.edited[i] = SyncSnapshot::join(changed);
        SyncDocument top = doc;
        if (!top.sections.isEmpty()) {
            top.sections.first().text += QStringLiteral("edit %1\n").arg(i);
            p.editedTop[i] = SyncSnapshot::join(top);
        } else {
            p.editedTop[i] = p.edited[i];
        }
    }
    return p;
}

void unchanged(benchmark::State &bench, const Prepared &p)
{
    SyncState state = p.state;
    int turn = 0;
    for (auto _ : bench) {
        const SyncDocument doc = SyncSnapshot::split(p.copies[turn]);
        const auto queued = SyncEngineCore::diff(doc, state, "bench", kNow);
        if (!queued.isEmpty())
            bench.SkipWithError("an unchanged note queued entries");
        benchmark::DoNotOptimize(queued);
        turn = 1 - turn;
    }
    bench.counters["MB"] = double(p.note.toUtf8().size()) / 1e6;
}

void oneEdit(benchmark::State &bench, const Prepared &p)
{
    SyncState state = p.state;
    int turn = 0;
    for (auto _ : bench) {
        const SyncDocument doc = SyncSnapshot::split(p.edited[turn]);
        const auto queued = SyncEngineCore::diff(doc, state, "bench", kNow);
        if (queued.size() != 1)
            bench.SkipWithError("one edit did not queue exactly one entry");
        benchmark::DoNotOptimize(queued);
        turn = 1 - turn;
    }
    bench.counters["MB"] = double(p.note.toUtf8().size()) / 1e6;
}

// The poll's cut and diff as the engine runs them (SyncPoll): after the first, each poll
// looks at the one section that changed.
void pollTake(benchmark::State &bench, const Prepared &p)
{
    SyncState state = p.state;
    SyncPoll poll;
    QString lastSeen = poll.take(p.note, QString(), state, kNow, {}).content;
    int turn = 0;
    for (auto _ : bench) {
        const SyncPoll::Result result = poll.take(p.edited[turn], lastSeen, state, kNow, {});
        if (result.queued.size() != 1)
            bench.SkipWithError("one edit did not queue exactly one entry");
        lastSeen = result.content;
        turn = 1 - turn;
    }
    bench.counters["MB"] = double(p.note.toUtf8().size()) / 1e6;
}

// The cut alone: how much of a poll is splitting the note rather than hashing and diffing.
void splitOnly(benchmark::State &bench, const Prepared &p)
{
    int turn = 0;
    for (auto _ : bench) {
        const SyncDocument doc = SyncSnapshot::split(p.copies[turn]);
        benchmark::DoNotOptimize(doc);
        turn = 1 - turn;
    }
    bench.counters["MB"] = double(p.note.toUtf8().size()) / 1e6;
}

// The cut of a note unlike the one cut before (the first poll after launch): nothing of
// the last cut can be taken over, every section is cut and copied.
void splitFresh(benchmark::State &bench, const Prepared &p)
{
    static const QString other = QStringLiteral("another note\n");
    for (auto _ : bench) {
        benchmark::DoNotOptimize(SyncSnapshot::split(other));
        const SyncDocument doc = SyncSnapshot::split(p.note);
        benchmark::DoNotOptimize(doc);
    }
    bench.counters["MB"] = double(p.note.toUtf8().size()) / 1e6;
}

// Taking in one remote change of one section while nothing of it is pending here: the
// path of every `changed` from another device.
void applyOne(benchmark::State &bench, const Prepared &p)
{
    const SyncDocument doc = SyncSnapshot::split(p.note);
    if (doc.sections.isEmpty()) {
        bench.SkipWithError("the note has no sections");
        return;
    }
    const SyncSection &target = doc.sections[doc.sections.size() / 2];
    const QString key = p.state.shadow.at(target.id).orderKey;
    qint64 stamp = p.state.maxSeenUpdatedAt; // newer than every version held here
    for (auto _ : bench) {
        bench.PauseTiming();
        SyncState state = p.state;
        const QList<DecryptedRecord> records = {
            {target.id, 1, ++stamp, key, false, target.text + QStringLiteral("remote line\n")}};
        bench.ResumeTiming();
        const auto applied = SyncEngineCore::applyRemote(records, doc, state, SyncEngineCore::RemoteOrigin::Changed);
        if (!applied)
            bench.SkipWithError("the change was not applied");
        benchmark::DoNotOptimize(applied);
    }
    bench.counters["MB"] = double(p.note.toUtf8().size()) / 1e6;
}

// The engine's whole part of a remote change of one section on the window's thread, as
// CloudSyncEngine::applyRemoteRecords runs it after its poll: the note's cut, the apply,
// the note's text put together, and (`following`) the poll's cut brought to that text.
// Without `following`, the apply places every section again, as before it followed the
// change.
void applyRoad(benchmark::State &bench, const Prepared &p, bool following)
{
    SyncState state = p.state;
    SyncPoll poll;
    QString lastSeen = poll.take(p.note, QString(), state, kNow, {}).content;
    const SyncDocument first = SyncSnapshot::split(p.note);
    if (first.sections.isEmpty()) {
        bench.SkipWithError("the note has no sections");
        return;
    }
    const SyncSection target = first.sections[first.sections.size() / 2];
    qint64 stamp = state.maxSeenUpdatedAt;
    int turn = 0;
    int followed = 0;
    int rounds = 0;
    for (auto _ : bench) {
        const SyncDocument &doc = poll.cut(lastSeen);
        const QList<DecryptedRecord> records = {{target.id, 1, ++stamp, state.shadow.at(target.id).orderKey, false,
                                                 target.text + QStringLiteral("remote line %1\n").arg(turn)}};
        SyncEngineCore::RemoteApplyContext context;
        context.now = kNow;
        context.noteFollowsShadow = following && poll.followsShadow();
        SyncEngineCore::RemoteApplyEffects effects;
        const auto applied = SyncEngineCore::applyRemote(records, doc, state, SyncEngineCore::RemoteOrigin::Changed,
                                                         context, &effects);
        if (!effects.noteStillFollowsShadow)
            poll.forgetShadow();
        if (!applied) {
            bench.SkipWithError("the change was not applied");
            return;
        }
        lastSeen = SyncSnapshot::join(*applied);
        if (effects.noteStillFollowsShadow)
            poll.followApplied(lastSeen, *applied);
        followed += effects.followedTheChange ? 1 : 0;
        ++rounds;
        turn = 1 - turn;
    }
    bench.counters["MB"] = double(p.note.toUtf8().size()) / 1e6;
    bench.counters["followed"] = rounds ? double(followed) / rounds : 0;
}

// A changed bringing another device's version of a section that an accepted push of this
// device replaced unseen (older than the version held here, another text): its lines are
// merged in, against the text the push started from, and the merge queued.
void applyUnseen(benchmark::State &bench, const Prepared &p)
{
    SyncDocument doc = SyncSnapshot::split(p.note);
    if (doc.sections.isEmpty()) {
        bench.SkipWithError("the note has no sections");
        return;
    }
    SyncSection &target = doc.sections[doc.sections.size() / 2];
    const QString replaced = target.text;
    const QString remoteText = target.text + QStringLiteral("remote line\n");
    target.text += QStringLiteral("local line\n");
    SyncState accepted = p.state;
    SyncEngineCore::diff(doc, accepted, "bench", kNow + 10);
    accepted.outbox.clear();
    const QString key = accepted.shadow.at(target.id).orderKey;
    const SyncEngineCore::RemoteApplyContext context{{}, kNow + 20, [&replaced](const QString &) { return std::optional(replaced); }};
    for (auto _ : bench) {
        bench.PauseTiming();
        SyncState state = accepted;
        const QList<DecryptedRecord> records = {{target.id, 1, kNow + 5, key, false, remoteText}};
        bench.ResumeTiming();
        const auto applied = SyncEngineCore::applyRemote(records, doc, state, SyncEngineCore::RemoteOrigin::Changed, context);
        if (state.outbox.size() != 1 || !applied)
            bench.SkipWithError("the version was not merged");
        benchmark::DoNotOptimize(applied);
    }
    bench.counters["MB"] = double(p.note.toUtf8().size()) / 1e6;
}

// The same remote change meeting an unsent edit of that section here: the two versions
// are merged by lines (no base kept) and the merge queued.
void applyConflict(benchmark::State &bench, const Prepared &p)
{
    SyncDocument doc = SyncSnapshot::split(p.note);
    if (doc.sections.isEmpty()) {
        bench.SkipWithError("the note has no sections");
        return;
    }
    SyncSection &target = doc.sections[doc.sections.size() / 2];
    const QString remoteText = target.text + QStringLiteral("remote line\n");
    target.text += QStringLiteral("local line\n");
    SyncState edited = p.state;
    SyncEngineCore::diff(doc, edited, "bench", kNow);
    const QString key = edited.shadow.at(target.id).orderKey;
    qint64 stamp = kNow + 10;
    for (auto _ : bench) {
        bench.PauseTiming();
        SyncState state = edited;
        const QList<DecryptedRecord> records = {{target.id, 1, ++stamp, key, false, remoteText}};
        bench.ResumeTiming();
        const auto applied = SyncEngineCore::applyRemote(records, doc, state);
        if (state.outbox.size() != 1 || !applied)
            bench.SkipWithError("the conflict was not merged");
        benchmark::DoNotOptimize(applied);
    }
    bench.counters["MB"] = double(p.note.toUtf8().size()) / 1e6;
}

// The state file written after a poll queued one edit (the shadow of every section and the
// outbox), the way the engine writes it after every change of the state.
void stateWrite(benchmark::State &bench, const Prepared &p)
{
    SyncState state = p.state;
    SyncEngineCore::diff(SyncSnapshot::split(p.edited[0]), state, "bench", kNow);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/") + SyncStateFile::kFileName;
    for (auto _ : bench) {
        QString error;
        if (!SyncStateFile::write(path, state, &error))
            bench.SkipWithError(qPrintable(error));
    }
    bench.counters["MB"] = double(p.note.toUtf8().size()) / 1e6;
    bench.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
}

// The copy of the state that the engine hands to its writer: the shadow's tree is
// rebuilt, its strings and the outbox are shared.
void stateCopy(benchmark::State &bench, const Prepared &p)
{
    SyncState state = p.state;
    SyncEngineCore::diff(SyncSnapshot::split(p.edited[0]), state, "bench", kNow);
    for (auto _ : bench) {
        auto copy = std::make_shared<const SyncState>(state);
        benchmark::DoNotOptimize(copy);
    }
    bench.counters["MB"] = double(p.note.toUtf8().size()) / 1e6;
    bench.counters["sections"] = double(state.shadow.size());
}

// The same state only turned into its file's bytes, without the write.
void stateJson(benchmark::State &bench, const Prepared &p)
{
    SyncState state = p.state;
    SyncEngineCore::diff(SyncSnapshot::split(p.edited[0]), state, "bench", kNow);
    for (auto _ : bench)
        benchmark::DoNotOptimize(state.toJson());
    bench.counters["MB"] = double(p.note.toUtf8().size()) / 1e6;
}

// Stands in for the relay: the poll bench never connects.
class SilentTransport final : public SyncTransport
{
public:
    void connect(const CloudSyncCredentials &, const QString &) override {}
    void disconnect() override {}
    void send(const SyncClientMessage &) override {}
};

// Writes the state file on the calling thread, as the engine did before it had a writer of
// its own: the poll's figure with the write on the window's thread, for comparison.
class CallingThreadRunner final : public BackgroundRunner
{
public:
    void start(Step work, Step finished) override
    {
        work();
        finished();
    }
    void wait() override {}
};

// The engine's poll after a pause in typing, as the window's thread sees it: the note with
// one section edited (in the middle; at the top for engine_poll_top) is taken in (cut,
// hashed, diffed, one entry queued) and the state is handed to its writer. The state file of the note is on disk first, as after a launch.
void enginePoll(benchmark::State &bench, const Prepared &p, bool writeOnThisThread, bool atTop = false)
{
    QTemporaryDir dir;
    const QString statePath = dir.path() + QStringLiteral("/") + SyncStateFile::kFileName;
    if (!SyncStateFile::write(statePath, p.state)) {
        bench.SkipWithError("the state file was not written");
        return;
    }
    AppSettings settings(dir.path() + QStringLiteral("/settings.ini"));
    SilentTransport transport;
    QString note = p.note;
    CloudSyncEngine::Dependencies d;
    d.transport = &transport;
    d.settings = &settings;
    d.credentialsProvider = [] { return std::optional<CloudSyncCredentials>(); };
    d.readContent = [&note] { return note; };
    d.writeContent = [&note](const QString &text) { note = text; };
    d.contentSourceHealthy = [] { return true; };
    d.statePath = statePath;
    d.makeTimer = [] { return std::make_unique<ManualOneShotTimer>(); };
    if (writeOnThisThread)
        d.makeStateRunner = [] { return std::make_unique<CallingThreadRunner>(); };
    CloudSyncEngine engine(std::move(d));
    engine.start(); // loads the state; without credentials it goes no further
    int turn = 0;
    for (auto _ : bench) {
        engine.noteContentDidChange(atTop ? p.editedTop[turn] : p.edited[turn]);
        if (engine.syncState().outbox.size() != 1)
            bench.SkipWithError("the edit was not queued");
        turn = 1 - turn;
        // The state file is written on the writer's thread; each poll starts with it done,
        // as after a pause in typing.
        bench.PauseTiming();
        engine.waitForStateFile();
        bench.ResumeTiming();
    }
    bench.counters["MB"] = double(p.note.toUtf8().size()) / 1e6;
}

// A transport the bench answers for the relay.
class AnsweringTransport final : public SyncTransport
{
public:
    QList<SyncClientMessage> sent;
    void connect(const CloudSyncCredentials &, const QString &) override {}
    void disconnect() override {}
    void send(const SyncClientMessage &message) override { sent.append(message); }
    void inject(const TransportEvent &event) { report(event); }
};

// The whole of a one-section change from another device as the window's thread sees it in
// the application: the engine wired to a real note store in a temporary folder
// (CloudSyncEngine::wiredTo), a changed message with one sealed record taken in: the poll
// before it, the merge, the note handed to the store's writer, the state handed to its
// writer, the merge base written. Each round starts with both writers done, as when
// changes arrive a few seconds apart; the editor's part is in bench/editor.
void engineRemote(benchmark::State &bench, const Prepared &p)
{
    QTemporaryDir dir;
    AppSettings settings(dir.path() + QStringLiteral("/settings.ini"));
    MemoryKeychain backend;
    CloudSyncKeychain keychain(backend, dir.path() + QStringLiteral("/cloudsync-credentials.json"));
    AnsweringTransport transport;
    NoteStore store(dir.path() + QStringLiteral("/notes.sqlite"));
    Note *note = store.loadOrCreate();
    note->setContent(p.note);
    store.save();
    CloudSyncEngine::Dependencies d = CloudSyncEngine::wiredTo(store, keychain, transport, settings, dir.path());
    d.isProduction = false;
    d.makeTimer = [] { return std::make_unique<ManualOneShotTimer>(); };
    CloudSyncEngine engine(std::move(d));
    auto settle = [&] {
        engine.waitForStateFile();
        store.save();
        QCoreApplication::processEvents();
    };
    const std::optional<CloudSyncCredentials> credentials = engine.enable(QStringLiteral("ws://127.0.0.1:1/v1/sync"));
    if (!credentials) {
        bench.SkipWithError("sync was not enabled");
        return;
    }
    transport.inject(TransportEvent::connected());
    transport.inject(TransportEvent::received(SyncServerMessage{SyncServerMessage::Records{{}, 0, false}}));
    // The whole note goes out once its state is on disk; the relay takes it.
    const SyncClientMessage::Push *push = nullptr;
    for (int i = 0; i < 200 && !push; ++i) {
        settle();
        for (const SyncClientMessage &m : std::as_const(transport.sent)) {
            if (const auto *found = std::get_if<SyncClientMessage::Push>(&m.body))
                push = found;
        }
    }
    if (!push) {
        bench.SkipWithError("the note was not pushed");
        return;
    }
    SyncServerMessage::PushResult result{push->pushId, {}, {}};
    qint64 rev = 1;
    for (const SyncRecordOp &op : push->ops)
        result.accepted.append(SyncAccepted{op.id, rev++});
    transport.inject(TransportEvent::received(SyncServerMessage{result}));
    settle();
    if (!engine.syncState().outbox.isEmpty()) {
        bench.SkipWithError("the note's push was not taken");
        return;
    }

    const SyncDocument doc = SyncSnapshot::split(note->content());
    const SyncSection target = doc.sections[doc.sections.size() / 2];
    qint64 stamp = engine.syncState().maxSeenUpdatedAt;
    int turn = 0;
    std::vector<double> rounds; // ms per change taken in
    for (auto _ : bench) {
        bench.PauseTiming();
        const OutboxEntry entry{target.id, ++stamp, engine.syncState().shadow.at(target.id).orderKey, false,
                                target.text + QStringLiteral("remote line %1\n").arg(turn)};
        const SyncRecordOp op = *SyncRecordSeal::seal(entry, credentials->keyData, QStringLiteral("other"));
        const qint64 prev = engine.syncState().lastServerRev;
        const SyncRecord record{op.id, ++rev, op.updatedAt, op.orderKey, 0, op.deviceId, op.nonce, op.ciphertext};
        bench.ResumeTiming();
        QElapsedTimer round;
        round.start();
        transport.inject(TransportEvent::received(SyncServerMessage{SyncServerMessage::Changed{prev, {record}}}));
        rounds.push_back(double(round.nsecsElapsed()) / 1e6);
        bench.PauseTiming();
        if (!note->content().contains(QStringLiteral("remote line %1\n").arg(turn)))
            bench.SkipWithError("the change was not applied");
        settle();
        turn = 1 - turn;
        bench.ResumeTiming();
    }
    // The first rounds meet cold caches and fresh memory; the median is the steady figure.
    std::sort(rounds.begin(), rounds.end());
    bench.counters["MB"] = double(p.note.toUtf8().size()) / 1e6;
    bench.counters["median_ms"] = rounds.empty() ? 0 : rounds[rounds.size() / 2];
    bench.counters["worst_ms"] = rounds.empty() ? 0 : rounds.back();
}

// The push ledger's part of one push and its answer, on the window's thread: the bases the
// push names written beside the merge bases before it goes out, and taken off when the
// answer comes. `whole`: the first push of an enable, every section of the note; else a
// push of one edited section.
void pushLedger(benchmark::State &bench, const Prepared &p, bool whole)
{
    QTemporaryDir dir;
    SyncBaseStore bases(dir.path() + QStringLiteral("/cloudsync-base"));
    SyncPushLedger ledger(&bases);
    QHash<QString, OutboxEntry> carried;
    QHash<QString, std::optional<qint64>> named;
    for (const auto &[id, entry] : p.state.shadow) {
        carried.insert(id, OutboxEntry{id, entry.updatedAt, entry.orderKey, entry.deleted, QString()});
        named.insert(id, whole ? std::optional<qint64>(0) : std::optional<qint64>(4711));
        if (!whole)
            break;
    }
    int push = 0;
    for (auto _ : bench) {
        const QString id = QString::number(++push);
        ledger.sent(id, carried, named);
        benchmark::DoNotOptimize(ledger.answered(id));
    }
    bench.counters["ops"] = double(carried.size());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    struct Input
    {
        std::string name;
        QString note;
    };
    std::vector<Input> inputs;
    for (int i = 1; i < argc; ++i) {
        QFile file(QString::fromLocal8Bit(argv[i]));
        if (!file.open(QIODevice::ReadOnly)) {
            fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        inputs.push_back({QFileInfo(file).fileName().toStdString(), QString::fromUtf8(file.readAll())});
    }
    if (inputs.empty()) {
        inputs.push_back({"generated_1MB", generatedNote(1'000'000)});
        inputs.push_back({"generated_10MB", generatedNote(10'000'000)});
    }

    std::vector<std::unique_ptr<Prepared>> prepared;
    for (const Input &input : inputs) {
        prepared.push_back(std::make_unique<Prepared>(prepare(input.note)));
        const Prepared *p = prepared.back().get();
        benchmark::RegisterBenchmark(("unchanged/" + input.name).c_str(), [p](benchmark::State &s) { unchanged(s, *p); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("one_edit/" + input.name).c_str(), [p](benchmark::State &s) { oneEdit(s, *p); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("poll_take/" + input.name).c_str(), [p](benchmark::State &s) { pollTake(s, *p); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("split_only/" + input.name).c_str(), [p](benchmark::State &s) { splitOnly(s, *p); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("apply_one/" + input.name).c_str(), [p](benchmark::State &s) { applyOne(s, *p); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("apply_road_whole/" + input.name).c_str(),
                                     [p](benchmark::State &s) { applyRoad(s, *p, false); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("apply_road/" + input.name).c_str(), [p](benchmark::State &s) { applyRoad(s, *p, true); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("engine_remote/" + input.name).c_str(), [p](benchmark::State &s) { engineRemote(s, *p); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(20);
        benchmark::RegisterBenchmark(("apply_conflict/" + input.name).c_str(), [p](benchmark::State &s) { applyConflict(s, *p); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("apply_unseen/" + input.name).c_str(), [p](benchmark::State &s) { applyUnseen(s, *p); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("split_fresh/" + input.name).c_str(), [p](benchmark::State &s) { splitFresh(s, *p); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("state_write/" + input.name).c_str(), [p](benchmark::State &s) { stateWrite(s, *p); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("state_json/" + input.name).c_str(), [p](benchmark::State &s) { stateJson(s, *p); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("state_copy/" + input.name).c_str(), [p](benchmark::State &s) { stateCopy(s, *p); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("engine_poll/" + input.name).c_str(), [p](benchmark::State &s) { enginePoll(s, *p, false); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("engine_poll_top/" + input.name).c_str(),
                                     [p](benchmark::State &s) { enginePoll(s, *p, false, true); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("engine_poll_writing_here/" + input.name).c_str(),
                                     [p](benchmark::State &s) { enginePoll(s, *p, true); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("push_ledger_one/" + input.name).c_str(),
                                     [p](benchmark::State &s) { pushLedger(s, *p, false); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("push_ledger_whole/" + input.name).c_str(),
                                     [p](benchmark::State &s) { pushLedger(s, *p, true); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
