// Two or three engines on this machine keep one note through a real narvelo-relay on
// 127.0.0.1, each with its own SQLite note store, state file and settings.
#include "EngineTestSupport.h"
#include "FaultProxy.h"
#include "SyncTestSupport.h"

#include "foundation/AppSettings.h"
#include "foundation/ManualBackgroundRunner.h"
#include "model/Note.h"
#include "model/NoteStore.h"
#include "support/RelayProcess.h"
#include "support/TestSupport.h"
#include "sync/CloudSyncEngine.h"
#include "sync/CloudSyncKeychain.h"
#include "sync/KeychainBackend.h"
#include "sync/ProtectedFile.h"
#include "sync/SyncSnapshot.h"
#include "sync/SyncStateFile.h"
#include "sync/URLSessionSyncTransport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>

#include <signal.h>

using SyncTest::section;
using State = CloudSyncEngine::State;

namespace {

bool waitUntil(const std::function<bool()> &done, int ms = 20000)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void pump(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The real transport, counting the connection attempts the engine makes.
class CountingTransport final : public SyncTransport
{
public:
    CountingTransport()
        : m_inner(URLSessionSyncTransport::Intervals{150, 300, 3000})
    {
        m_inner.onEvent = [this](const TransportEvent &e) { report(e); };
    }

    int attempts = 0;

    void connect(const CloudSyncCredentials &credentials, const QString &deviceId) override
    {
        ++attempts;
        m_inner.connect(credentials, deviceId);
    }
    void disconnect() override { m_inner.disconnect(); }
    void send(const SyncClientMessage &message) override { m_inner.send(message); }

private:
    URLSessionSyncTransport m_inner;
};

// One device, wired as the application wires it: its SQLite note store, its keychain (in
// memory, with the owner-only fallback file), settings and state file in a folder of its
// own. Only the waits are short.
class Device
{
public:
    // `stateRunner`: where the engine writes its state file; its own thread when empty.
    // `intervals`: the engine's waits; short ones when absent.
    explicit Device(const QString &name, const QString &initialNote = {}, BackgroundRunnerFactory stateRunner = {},
                    std::optional<CloudSyncEngine::Intervals> intervals = std::nullopt)
        : m_stateRunner(std::move(stateRunner))
        , m_intervals(intervals)
        , m_dir(TestSupport::freshDir(name))
        , m_settings(m_dir + QStringLiteral("/settings.ini"))
        , m_store(m_dir + QStringLiteral("/notes.sqlite"))
        , m_keychain(m_keychainBackend, m_dir + QStringLiteral("/cloudsync-credentials.json"))
    {
        if (!initialNote.isEmpty())
            setNote(initialNote);
        makeEngine();
    }

    // A new engine over the same files, as after a relaunch.
    void makeEngine()
    {
        m_engine.reset();
        m_transport = std::make_unique<CountingTransport>();
        CloudSyncEngine::Dependencies d =
            CloudSyncEngine::wiredTo(m_store, m_keychain, *m_transport, m_settings, m_dir);
        d.isProduction = false;
        d.intervals = m_intervals.value_or(CloudSyncEngine::Intervals{20, 3000, 50, 300, 50, 400});
        d.attachmentRefs = [](const QString &) { return QStringList(); };
        d.makeStateRunner = m_stateRunner;
        m_engine = std::make_unique<CloudSyncEngine>(std::move(d));
    }

    CloudSyncEngine &engine() { return *m_engine; }
    CloudSyncKeychain &keychain() { return m_keychain; }
    MemoryKeychain &keychainBackend() { return m_keychainBackend; }
    QString dir() const { return m_dir; }
    int attempts() const { return m_transport->attempts; }

    QString note() { return m_store.loadOrCreate()->content(); }
    void setNote(const QString &text)
    {
        Note *n = m_store.loadOrCreate();
        n->setContent(text);
        n->setUpdatedAt(QDateTime::currentDateTimeUtc());
        m_store.save();
    }
    void replace(const QString &from, const QString &to)
    {
        QString text = note();
        ASSERT_TRUE(text.contains(from)) << from.toStdString();
        setNote(text.replace(from, to));
    }

    // Joins an existing space: store the credentials, switch on, start.
    void join(const CloudSyncCredentials &c)
    {
        ASSERT_TRUE(m_keychain.storeCredentials(c));
        m_settings.setValue(QStringLiteral("sync.cloud.enabled"), true);
        m_engine->start();
    }

    bool settled() { return m_engine->state() == State::Syncing && m_engine->syncState().outbox.isEmpty(); }

private:
    BackgroundRunnerFactory m_stateRunner;
    std::optional<CloudSyncEngine::Intervals> m_intervals;
    QString m_dir;
    AppSettings m_settings;
    NoteStore m_store;
    MemoryKeychain m_keychainBackend;
    CloudSyncKeychain m_keychain;
    std::unique_ptr<CountingTransport> m_transport;
    std::unique_ptr<CloudSyncEngine> m_engine;
};

bool converged(const QList<Device *> &devices)
{
    for (Device *d : devices) {
        if (!d->settled() || d->note() != devices.first()->note())
            return false;
    }
    return true;
}

QStringList sectionIds(const QString &note)
{
    QStringList ids;
    for (const SyncSection &s : SyncSnapshot::split(note).sections)
        ids.append(s.id);
    return ids;
}

std::string describe(const QList<Device *> &devices)
{
    QString out;
    for (Device *d : devices)
        out += QStringLiteral("--- state %1 outbox %2 error %3\n%4")
                   .arg(int(d->engine().state()))
                   .arg(d->engine().syncState().outbox.size())
                   .arg(d->engine().lastError(), d->note());
    return out.toStdString();
}

class CloudSyncEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override { m_relayDir = TestSupport::freshDir(QStringLiteral("relay")); }

    void startRelay(QStringList extra = {})
    {
        if (m_port)
            extra << QStringLiteral("--port") << QString::number(m_port);
        m_relay = std::make_unique<RelayProcess>(QStringLiteral(NARVELO_RELAY_BINARY), m_relayDir, extra);
        ASSERT_TRUE(m_relay->start()) << m_relay->output().toStdString();
        m_port = m_relay->port();
    }
    // SIGTERM while this thread keeps running the clients' event loop, so they answer the
    // relay's closing handshake as live clients do (a blocked test thread would make the
    // relay wait out its grace period). RelayProcess::stop() then only reaps it.
    void stopRelay()
    {
        const qint64 pid = relayPid();
        if (pid > 0) {
            ::kill(pid_t(pid), SIGTERM);
            waitUntil([pid] { return !QFile::exists(QStringLiteral("/proc/%1").arg(pid)) || processIsZombie(pid); }, 10000);
        }
        m_relay->stop();
    }
    QString url() const { return m_relay->wsUrl(); }

    // Every byte the relay keeps (database, journal, blobs) is free of these texts. With the
    // relay on PostgreSQL (scripts/with-test-postgres.sh) that includes the cluster's files.
    void expectSealed(const QStringList &fragments)
    {
        QStringList folders{m_relayDir};
        const QString postgres = qEnvironmentVariable("NARVELO_TEST_RELAY_POSTGRES");
        if (!postgres.isEmpty())
            folders << postgres + QStringLiteral("/data");
        int files = 0;
        for (const QString &folder : folders) {
            QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QByteArray bytes = TestSupport::readAll(it.next());
                ++files;
                for (const QString &fragment : fragments)
                    EXPECT_FALSE(bytes.contains(fragment.toUtf8()))
                        << it.filePath().toStdString() << ": " << fragment.toStdString();
            }
        }
        EXPECT_GT(files, 0);
    }

    static QByteArray procFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The child process of this test that serves m_relayDir.
    qint64 relayPid() const
    {
        QDirIterator tasks(QStringLiteral("/proc/self/task"), QDir::Dirs | QDir::NoDotAndDotDot);
        while (tasks.hasNext()) {
            const QByteArray children = procFile(tasks.next() + QStringLiteral("/children"));
            for (const QByteArray &child : children.split(' ')) {
                const qint64 pid = child.trimmed().toLongLong();
                if (pid > 0 && procFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains(m_relayDir.toUtf8()))
                    return pid;
            }
        }
        return 0;
    }

    static bool processIsZombie(qint64 pid)
    {
        const QByteArray stat = procFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype close = stat.lastIndexOf(')');
        return close < 0 || stat.mid(close + 2, 1) == "Z";
    }

    QString m_relayDir;
    int m_port = 0;
    std::unique_ptr<RelayProcess> m_relay;
};

// The ids of every record the relay holds in the space, as a new device would see them.
std::optional<QStringList> relayRecordIds(const CloudSyncCredentials &credentials)
{
    URLSessionSyncTransport probe;
    QStringList ids;
    bool connected = false;
    bool done = false;
    probe.onEvent = [&](const TransportEvent &event) {
        if (event.kind == TransportEvent::Kind::Connected)
            connected = true;
        if (!event.message)
            return;
        if (const auto *page = std::get_if<SyncServerMessage::Records>(&event.message->body)) {
            for (const SyncRecord &record : page->records)
                ids.append(record.id);
            done = !page->hasMore;
        }
    };
    probe.connect(credentials, QStringLiteral("probe"));
    if (!waitUntil([&] { return connected; }))
        return std::nullopt;
    probe.send(SyncClientMessage::hello(0));
    if (!waitUntil([&] { return done; }))
        return std::nullopt;
    ids.sort();
    return ids;
}

const QString kA1 = QStringLiteral("AaaaAa01");
const QString kA2 = QStringLiteral("AaaaAa02");
const QString kA3 = QStringLiteral("AaaaAa03");
const QString kB1 = QStringLiteral("BbbbBb01");

QString noteOfA()
{
    return QStringLiteral("日誌の頭\n") + section(kA1, {"朝の散歩 alpha"}) + section(kA2, {"昼の会議 bravo"}) +
           section(kA3, {"夜の読書 charlie"});
}

QString noteOfB()
{
    return QStringLiteral("B の頭\n") + section(kB1, {"B だけのメモ delta"});
}

} // namespace

// The engine's state must never run ahead of the note's own record: its half-second poll
// reads the note as it is on disk (a background write may still run), and every other read
// and write hands the note to the store's writer, whose landing the state writer waits for.
TEST(CloudSyncWiring, ThePollReadsTheStoredNoteAndOtherReadsHandItToTheWriter)
{
    const QString dir = TestSupport::freshDir(QStringLiteral("wiring"));
    const QString path = dir + QStringLiteral("/notes.sqlite");
    AppSettings settings(dir + QStringLiteral("/settings.ini"));
    MemoryKeychain backend;
    CloudSyncKeychain keychain(backend, dir + QStringLiteral("/cloudsync-credentials.json"));
    CountingTransport transport;
    NoteStore store(path);
    const CloudSyncEngine::Dependencies d = CloudSyncEngine::wiredTo(store, keychain, transport, settings, dir);

    Note *note = store.loadOrCreate();
    note->setContent(QStringLiteral("on disk"));
    ASSERT_TRUE(store.save());
    note->setContent(QStringLiteral("typed, not yet written"));
    EXPECT_EQ(d.readStoredContent(), QStringLiteral("on disk"));

    EXPECT_EQ(d.readContent(), QStringLiteral("typed, not yet written"));
    ASSERT_TRUE(d.noteOnDisk().wait());
    EXPECT_EQ(d.readStoredContent(), QStringLiteral("typed, not yet written"));
    EXPECT_FALSE(note->hasUnsavedChanges());
    EXPECT_EQ(NoteStore(path).loadOrCreate()->content(), QStringLiteral("typed, not yet written"));

    d.writeContent(QStringLiteral("written by the engine"));
    EXPECT_TRUE(note->hasUnsavedChanges()) << "written on the window's thread";
    ASSERT_TRUE(d.noteOnDisk().wait());
    EXPECT_EQ(d.readStoredContent(), QStringLiteral("written by the engine"));
    EXPECT_EQ(NoteStore(path).loadOrCreate()->content(), QStringLiteral("written by the engine"));
}

// The engine writes its state file on a writer of its own. Held there, the whole note that
// enabling queued must not reach the relay: a crash now would leave a device that has
// forgotten its own pushes. Released, the push follows.
TEST_F(CloudSyncEndToEnd, NothingReachesTheRelayBeforeTheStateHoldingItIsWritten)
{
    startRelay();
    ManualBackgroundRunner *writer = nullptr;
    Device a(QStringLiteral("dev-a"), noteOfA(), [&writer] {
        auto runner = std::make_unique<ManualBackgroundRunner>();
        writer = runner.get();
        return runner;
    });
    const auto creds = a.engine().enable(url());
    ASSERT_TRUE(creds);
    ASSERT_TRUE(waitUntil([&] { return a.engine().state() == State::Syncing; })) << describe({&a});
    pump(300); // the hello answer, and a push if one went out
    ASSERT_TRUE(writer->holdsRun());
    EXPECT_EQ(relayRecordIds(*creds), QStringList()) << "sent before its state was on disk";
    EXPECT_EQ(a.engine().syncState().outbox.size(), 4); // the head and the three notes

    writer->completeAll();
    ASSERT_TRUE(waitUntil([&] { return a.settled(); })) << describe({&a});
    EXPECT_EQ(relayRecordIds(*creds), (QStringList{kA1, kA2, kA3, QStringLiteral("head")}));
    a.engine().waitForStateFile();
    EXPECT_FALSE(writer->holdsRun());
    EXPECT_EQ(SyncStateFile::read(a.dir() + QStringLiteral("/cloudsync-state.json"), 0).state, a.engine().syncState());
}

// A change from another device is written into the note's record on the store's writer
// thread, and the state file that takes it in lands only after it: with the state writes
// held, the record already holds the change and the state file does not yet.
TEST_F(CloudSyncEndToEnd, ARemoteChangeReachesTheNotesRecordBeforeTheStateFile)
{
    startRelay();
    EngineTest::HoldableRunner *writer = nullptr;
    Device a(QStringLiteral("dev-a"), noteOfA());
    Device b(QStringLiteral("dev-b"), noteOfB(), [&writer] {
        auto runner = std::make_unique<EngineTest::HoldableRunner>();
        writer = runner.get();
        return runner;
    });
    const auto creds = a.engine().enable(url());
    ASSERT_TRUE(creds);
    ASSERT_TRUE(waitUntil([&] { return a.settled(); })) << describe({&a});
    b.join(*creds);
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b}); })) << describe({&a, &b});
    const QString statePath = b.dir() + QStringLiteral("/cloudsync-state.json");
    ASSERT_EQ(SyncStateFile::read(statePath, 0).state, b.engine().syncState());
    writer->holding = true;

    a.replace(QStringLiteral("bravo"), QStringLiteral("bravo by A"));
    ASSERT_TRUE(waitUntil([&] { return b.note().contains(QStringLiteral("bravo by A")); })) << describe({&a, &b});
    const QString notePath = b.dir() + QStringLiteral("/notes.sqlite");
    EXPECT_TRUE(waitUntil([&] { return NoteStore(notePath).loadOrCreate()->content() == b.note(); }));
    ASSERT_TRUE(writer->holdsRun());
    EXPECT_NE(SyncStateFile::read(statePath, 0).state, b.engine().syncState());

    writer->completeAll();
    EXPECT_EQ(SyncStateFile::read(statePath, 0).state, b.engine().syncState());
}

// With the real writer thread: a relaunch finds every push of the last run in its state
// file, and the edit made just before quitting queued.
TEST_F(CloudSyncEndToEnd, TheStateFileFollowsTheEngineAcrossARelaunch)
{
    startRelay();
    Device a(QStringLiteral("dev-a"), noteOfA());
    const auto creds = a.engine().enable(url());
    ASSERT_TRUE(creds);
    ASSERT_TRUE(waitUntil([&] { return a.settled(); })) << describe({&a});
    a.replace(QStringLiteral("alpha"), QStringLiteral("alpha by A"));
    ASSERT_TRUE(waitUntil([&] { return !a.engine().syncState().outbox.isEmpty(); })) << describe({&a});
    const SyncState held = a.engine().syncState();
    a.makeEngine(); // the old engine ends: its writer finishes first
    EXPECT_EQ(SyncStateFile::read(a.dir() + QStringLiteral("/cloudsync-state.json"), 0).state, held);
    a.engine().start();
    ASSERT_TRUE(waitUntil([&] { return a.settled(); })) << describe({&a});
    EXPECT_TRUE(a.engine().lastError().isEmpty());
}

TEST_F(CloudSyncEndToEnd, TwoDevicesJoinEditDeleteAndMoveAndConverge)
{
    startRelay();
    Device a(QStringLiteral("dev-a"), noteOfA());
    Device b(QStringLiteral("dev-b"), noteOfB());
    const auto creds = a.engine().enable(url());
    ASSERT_TRUE(creds);
    ASSERT_TRUE(waitUntil([&] { return a.settled(); })) << describe({&a});

    b.join(*creds);
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b}); })) << describe({&a, &b});
    for (const QString &text : {QStringLiteral("日誌の頭"), QStringLiteral("alpha"), QStringLiteral("bravo"),
                                QStringLiteral("charlie"), QStringLiteral("B の頭"), QStringLiteral("delta")})
        EXPECT_EQ(a.note().count(text), 1) << text.toStdString();
    EXPECT_NE(a.engine().deviceId(), b.engine().deviceId());

    // Different sections on both sides.
    a.replace(QStringLiteral("alpha"), QStringLiteral("alpha by A"));
    b.replace(QStringLiteral("bravo"), QStringLiteral("bravo by B"));
    ASSERT_TRUE(waitUntil([&] {
        return converged({&a, &b}) && a.note().contains(QStringLiteral("alpha by A"))
            && a.note().contains(QStringLiteral("bravo by B"));
    })) << describe({&a, &b});

    // The same line on both sides: both versions are kept everywhere.
    a.replace(QStringLiteral("charlie"), QStringLiteral("charlie by A"));
    b.replace(QStringLiteral("charlie"), QStringLiteral("charlie by B"));
    ASSERT_TRUE(waitUntil([&] {
        const QString n = a.note();
        return converged({&a, &b}) && n.contains(QStringLiteral("charlie by A")) && n.contains(QStringLiteral("charlie by B"));
    })) << describe({&a, &b});

    // A delete and a move.
    a.replace(section(kA1, {"朝の散歩 alpha by A"}), QString());
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b}) && !b.note().contains(QStringLiteral("alpha")); }))
        << describe({&a, &b});
    const QString moved = section(kA2, {"昼の会議 bravo by B"});
    QString text = b.note();
    text.remove(moved);
    b.setNote(text + moved);
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b}) && sectionIds(a.note()).constLast() == kA2; }))
        << describe({&a, &b});
    // A's three sections less the deleted one, B's own and B's head (a section since the merge).
    EXPECT_EQ(sectionIds(a.note()).count(), 4);
    EXPECT_FALSE(sectionIds(a.note()).contains(kA1));
    EXPECT_TRUE(a.engine().lastError().isEmpty());
    EXPECT_TRUE(b.engine().lastError().isEmpty());

    expectSealed({QStringLiteral("日誌の頭"), QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("charlie"),
                  QStringLiteral("delta"), QStringLiteral("tear-line")});
}

// Two devices type into the same note and into the text above the first note (the whole
// journal of a user who never made a note) at the same moment, before either has sent
// anything: every line survives on both. Then one deletes a note the other is editing:
// the edit wins and the note stays, with the new line, on both.
TEST_F(CloudSyncEndToEnd, AJoinAfterADiscardMergesWithTheOtherSpace)
{
    startRelay();
    Device a(QStringLiteral("dev-a"), noteOfA());
    Device b(QStringLiteral("dev-b"), noteOfB());
    const auto first = a.engine().enable(url());
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitUntil([&] { return a.settled(); })) << describe({&a});
    b.join(*first);
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b}); })) << describe({&a, &b});

    // B discards its credentials (its state file stays) and joins a space C made, as the
    // settings tab does: the state is reset before the start.
    b.engine().disable();
    b.keychain().deleteCredentials();
    Device c(QStringLiteral("dev-c"), QStringLiteral("C の頭\n") + section(QStringLiteral("CcccCc01"), {"C だけ echo"}));
    const auto second = c.engine().enable(url());
    ASSERT_TRUE(second);
    ASSERT_TRUE(waitUntil([&] { return c.settled(); })) << describe({&c});
    b.engine().resetStateForJoin();
    EXPECT_TRUE(b.engine().syncState().shadow.empty());
    EXPECT_EQ(b.engine().syncState().lastServerRev, 0);
    b.join(*second);
    ASSERT_TRUE(waitUntil([&] { return converged({&b, &c}); })) << describe({&b, &c});
    for (const QString &text : {QStringLiteral("alpha"), QStringLiteral("delta"), QStringLiteral("echo")})
        EXPECT_EQ(c.note().count(text), 1) << text.toStdString();
}

TEST_F(CloudSyncEndToEnd, ConcurrentTypingInOneSectionAndTheHeadKeepsEveryLine)
{
    startRelay();
    Device a(QStringLiteral("dev-a"), noteOfA());
    Device b(QStringLiteral("dev-b"));
    const auto creds = a.engine().enable(url());
    ASSERT_TRUE(creds);
    b.join(*creds);
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b}); })) << describe({&a, &b});

    const QString lines[] = {QStringLiteral("A が頭に書いた行"), QStringLiteral("B が頭に書いた行"),
                             QStringLiteral("A が会議に書いた行"), QStringLiteral("B が会議に書いた行")};
    a.replace(QStringLiteral("日誌の頭\n"), QStringLiteral("日誌の頭\n") + lines[0] + u'\n');
    b.replace(QStringLiteral("日誌の頭\n"), QStringLiteral("日誌の頭\n") + lines[1] + u'\n');
    a.replace(QStringLiteral("昼の会議 bravo\n"), QStringLiteral("昼の会議 bravo\n") + lines[2] + u'\n');
    b.replace(QStringLiteral("昼の会議 bravo\n"), QStringLiteral("昼の会議 bravo\n") + lines[3] + u'\n');
    ASSERT_TRUE(waitUntil([&] {
        return converged({&a, &b}) && std::all_of(std::begin(lines), std::end(lines), [&](const QString &l) {
                   return a.note().contains(l);
               });
    })) << describe({&a, &b});
    for (const QString &line : lines)
        EXPECT_EQ(a.note().count(line), 1) << line.toStdString();
    EXPECT_EQ(a.note().count(QStringLiteral("昼の会議 bravo")), 1);
    const SyncDocument doc = SyncSnapshot::split(a.note());
    EXPECT_TRUE(doc.head.startsWith(QStringLiteral("日誌の頭\n"))) << doc.head.toStdString();
    EXPECT_EQ(sectionIds(a.note()), (QStringList{kA1, kA2, kA3}));

    // A deletes the evening note while B adds to it.
    a.replace(section(kA3, {"夜の読書 charlie"}), QString());
    b.replace(QStringLiteral("夜の読書 charlie\n"), QStringLiteral("夜の読書 charlie\nB が夜に書いた行\n"));
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b}) && a.note().contains(QStringLiteral("B が夜に書いた行")); }))
        << describe({&a, &b});
    EXPECT_EQ(sectionIds(a.note()), (QStringList{kA1, kA2, kA3}));
    EXPECT_TRUE(a.engine().lastError().isEmpty());
    EXPECT_TRUE(b.engine().lastError().isEmpty());
}

// Two devices each type at the end of a different existing line of one note at the same
// moment: the relay takes one and refuses the other, which is merged against the version
// both started from. Each line then stands once, in its edited form, on both devices.
TEST_F(CloudSyncEndToEnd, EditsOfTwoExistingLinesAtOnceLeaveEachLineOnceEdited)
{
    startRelay();
    Device a(QStringLiteral("dev-a"), QStringLiteral("日誌の頭\n") + section(kA1, {"一行目", "二行目", "三行目"}));
    Device b(QStringLiteral("dev-b"));
    const auto creds = a.engine().enable(url());
    ASSERT_TRUE(creds);
    b.join(*creds);
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b}); })) << describe({&a, &b});

    for (int round = 0; round < 3; ++round) {
        const QString tagA = QStringLiteral(" A%1").arg(round);
        const QString tagB = QStringLiteral(" B%1").arg(round);
        a.replace(QStringLiteral("一行目"), QStringLiteral("一行目") + tagA);
        b.replace(QStringLiteral("二行目"), QStringLiteral("二行目") + tagB);
        ASSERT_TRUE(waitUntil([&] {
            return converged({&a, &b}) && a.note().contains(tagA) && a.note().contains(tagB);
        })) << describe({&a, &b});
        for (Device *device : {&a, &b}) {
            const QString body = SyncSnapshot::split(device->note()).sections.value(0).text;
            EXPECT_EQ(body.count(QStringLiteral("一行目")), 1) << body.toStdString();
            EXPECT_EQ(body.count(QStringLiteral("二行目")), 1) << body.toStdString();
            EXPECT_EQ(body.count(QStringLiteral("三行目")), 1) << body.toStdString();
            EXPECT_TRUE(body.contains(QStringLiteral("一行目") + tagA)) << body.toStdString();
        }
    }
    EXPECT_EQ(sectionIds(a.note()), (QStringList{kA1}));
    EXPECT_TRUE(a.engine().lastError().isEmpty());
    EXPECT_TRUE(b.engine().lastError().isEmpty());
}

TEST_F(CloudSyncEndToEnd, EditsWhileTheRelayIsDownArriveAfterItsRestart)
{
    startRelay();
    Device a(QStringLiteral("dev-a"), noteOfA());
    Device b(QStringLiteral("dev-b"));
    const auto creds = a.engine().enable(url());
    ASSERT_TRUE(creds);
    b.join(*creds);
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b}); })) << describe({&a, &b});

    stopRelay();
    ASSERT_TRUE(waitUntil([&] { return a.engine().state() == State::Connecting && b.engine().state() == State::Connecting; }));
    a.replace(QStringLiteral("alpha"), QStringLiteral("alpha offline A"));
    b.replace(QStringLiteral("charlie"), QStringLiteral("charlie offline B"));
    const int attemptsA = a.attempts();
    pump(1200); // several reconnection attempts, with growing waits
    EXPECT_GT(a.attempts(), attemptsA);
    EXPECT_LT(a.attempts(), attemptsA + 12); // waits grow: no tight retry loop

    startRelay();
    ASSERT_TRUE(waitUntil([&] {
        return converged({&a, &b}) && a.note().contains(QStringLiteral("alpha offline A"))
            && a.note().contains(QStringLiteral("charlie offline B"));
    })) << describe({&a, &b});
}

TEST_F(CloudSyncEndToEnd, RelayRestoredFromAnOlderCopyIsMadeWholeAgain)
{
    startRelay();
    Device a(QStringLiteral("dev-a"), noteOfA());
    Device b(QStringLiteral("dev-b"), noteOfB());
    const auto creds = a.engine().enable(url());
    ASSERT_TRUE(creds);
    b.join(*creds);
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b}); })) << describe({&a, &b});

    // Copy the relay's files while it is stopped, then keep working for a while.
    stopRelay();
    const QString backup = TestSupport::freshDir(QStringLiteral("relay-backup"));
    const QStringList files = QDir(m_relayDir).entryList({QStringLiteral("relay.sqlite*")}, QDir::Files);
    for (const QString &f : files)
        ASSERT_TRUE(QFile::copy(m_relayDir + u'/' + f, backup + u'/' + f));
    startRelay();
    a.setNote(a.note() + section(QStringLiteral("AaaaAa09"), {"新しい節 echo"}));
    b.replace(QStringLiteral("delta"), QStringLiteral("delta later"));
    ASSERT_TRUE(waitUntil([&] {
        return converged({&a, &b}) && a.note().contains(QStringLiteral("echo")) && a.note().contains(QStringLiteral("delta later"));
    })) << describe({&a, &b});

    // The relay comes back from the older copy: it has lost the last changes.
    stopRelay();
    for (const QString &f : QDir(m_relayDir).entryList({QStringLiteral("relay.sqlite*")}, QDir::Files))
        QFile::remove(m_relayDir + u'/' + f);
    for (const QString &f : files)
        ASSERT_TRUE(QFile::copy(backup + u'/' + f, m_relayDir + u'/' + f));
    startRelay();
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b}); })) << describe({&a, &b});

    // A new device that joins now receives everything from the relay alone. Its credentials
    // are only in the fallback file, which serves: loading never writes into a keychain that
    // answered with nothing (it may be a keyring whose creation would prompt at start).
    Device c(QStringLiteral("dev-c"));
    ASSERT_TRUE(ProtectedFile::write(creds->toJson(), c.dir() + QStringLiteral("/cloudsync-credentials.json")));
    c.keychain().load();
    ASSERT_TRUE(waitUntil([&] { return c.keychain().isLoaded(); }));
    EXPECT_EQ(c.keychain().loadCredentials(), creds);
    EXPECT_EQ(c.keychainBackend().items.size(), 0);
    c.engine().start();
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b, &c}); })) << describe({&a, &b, &c});
    EXPECT_TRUE(c.note().contains(QStringLiteral("echo")));
    EXPECT_TRUE(c.note().contains(QStringLiteral("delta later")));
}

TEST_F(CloudSyncEndToEnd, CutAndSilentlyStalledConnectionsRecover)
{
    startRelay();
    FaultProxy proxy{quint16(m_port)};
    Device a(QStringLiteral("dev-a"), noteOfA());
    Device b(QStringLiteral("dev-b"));
    const auto creds = a.engine().enable(proxy.wsUrl());
    ASSERT_TRUE(creds);
    b.join(*creds);
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b}); })) << describe({&a, &b});

    proxy.cut();
    a.replace(QStringLiteral("alpha"), QStringLiteral("alpha after cut"));
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b}) && b.note().contains(QStringLiteral("alpha after cut")); }))
        << describe({&a, &b});

    const int connections = proxy.connections();
    proxy.stall();
    b.replace(QStringLiteral("bravo"), QStringLiteral("bravo after stall"));
    ASSERT_TRUE(waitUntil([&] {
        return proxy.connections() >= connections + 2 && converged({&a, &b})
            && a.note().contains(QStringLiteral("bravo after stall"));
    })) << describe({&a, &b});
}

TEST_F(CloudSyncEndToEnd, PastedSectionCopyBecomesASecondSectionEverywhere)
{
    startRelay();
    Device a(QStringLiteral("dev-a"), noteOfA());
    Device b(QStringLiteral("dev-b"));
    const auto creds = a.engine().enable(url());
    ASSERT_TRUE(creds);
    b.join(*creds);
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b}); })) << describe({&a, &b});

    a.setNote(a.note() + section(kA2, {"昼の会議 bravo"}));
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b}) && sectionIds(b.note()).size() == 4; })) << describe({&a, &b});
    const QStringList ids = sectionIds(b.note());
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), 4);
    EXPECT_EQ(ids.count(kA2), 1);
    EXPECT_EQ(b.note().count(QStringLiteral("昼の会議 bravo")), 2);
}

TEST_F(CloudSyncEndToEnd, WrongTokenIsRefusedOnceAndAsksForRepairing)
{
    startRelay();
    Device a(QStringLiteral("dev-a"), noteOfA());
    Device b(QStringLiteral("dev-b"), noteOfB());
    auto creds = a.engine().enable(url());
    ASSERT_TRUE(creds);
    creds->token[0] = creds->token[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    b.join(*creds);
    ASSERT_TRUE(waitUntil([&] { return b.engine().state() == State::Error; })) << describe({&b});
    EXPECT_EQ(b.engine().lastError(), QStringLiteral("認証トークンが一致しません(再ペアリングしてください)"));
    pump(500);
    EXPECT_EQ(b.attempts(), 1);
    EXPECT_EQ(b.engine().state(), State::Error);
    EXPECT_EQ(b.note(), noteOfB());
}

// Nothing listens at the endpoint: enabling keeps the credentials and keeps trying, and
// from the first failed attempt the tab has the reason in Japanese, with the socket's own
// text after it (not 接続中 forever, not a success).
TEST_F(CloudSyncEndToEnd, AnEndpointWhereNothingListensIsSaidFromTheFirstAttempt)
{
    quint16 closedPort = 0;
    {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        closedPort = server.serverPort();
    }
    Device a(QStringLiteral("dev-a"), noteOfA());
    const auto creds = a.engine().enable(QStringLiteral("ws://127.0.0.1:%1/v1/sync").arg(closedPort));
    ASSERT_TRUE(creds);
    ASSERT_TRUE(waitUntil([&] { return !a.engine().lastError().isEmpty(); }, 5000));
    const QString shown = a.engine().lastError();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("接続できません: サーバが動いていないか、ポートが違います("))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << shown.toStdString();
    EXPECT_EQ(a.engine().state(), State::Connecting) << "still trying";
    EXPECT_EQ(a.keychain().loadCredentials(), creds);
    const int attempts = a.attempts();
    pump(600);
    EXPECT_GT(a.attempts(), attempts);
    EXPECT_EQ(a.engine().lastError(), shown);
}

// The relay goes down long enough for the back-off to grow; once it answers again the
// engine is back within a moment, not after the back-off's next wait.
TEST_F(CloudSyncEndToEnd, ARelayThatComesBackIsReconnectedBeforeTheBackoffRunsOut)
{
    startRelay();
    CloudSyncEngine::Intervals waits{20, 3000, 50, 300, 2'000, 60'000};
    waits.probeMs = 100;
    Device a(QStringLiteral("dev-a"), noteOfA(), {}, waits);
    ASSERT_TRUE(a.engine().enable(url()));
    ASSERT_TRUE(waitUntil([&] { return a.settled(); })) << describe({&a});

    stopRelay();
    // The drop is tried again after 2 s, that failure after 4 s more; the next wait is 8 s.
    const int before = a.attempts();
    ASSERT_TRUE(waitUntil([&] { return a.attempts() >= before + 2; }, 15000));
    EXPECT_TRUE(a.engine().lastError().startsWith(QStringLiteral("接続できません: ")));
    QElapsedTimer down;
    down.start();
    startRelay();
    ASSERT_TRUE(waitUntil([&] { return a.engine().state() == State::Syncing; }, 6000))
        << "still waiting out the back-off after " << down.elapsed() << " ms";
    EXPECT_EQ(a.engine().lastError(), QString());
}

TEST_F(CloudSyncEndToEnd, SmallPagesCarryPairingAndTheLaunchAudit)
{
    startRelay({QStringLiteral("--page-size"), QStringLiteral("3")});
    QString big = QStringLiteral("二十の節\n");
    for (int i = 0; i < 20; ++i)
        big += section(QStringLiteral("Page%1xx").arg(i, 2, 10, QLatin1Char('0')), {QStringLiteral("本文 %1").arg(i)});
    Device a(QStringLiteral("dev-a"), big);
    Device b(QStringLiteral("dev-b"), noteOfB());
    const auto creds = a.engine().enable(url());
    ASSERT_TRUE(creds);
    ASSERT_TRUE(waitUntil([&] { return a.settled(); })) << describe({&a});
    b.join(*creds);
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b}); })) << describe({&a, &b});
    EXPECT_EQ(sectionIds(b.note()).size(), 20 + 2); // B's head became a section, plus its own

    // A relaunch audits the whole space across the pages and finds nothing missing.
    a.makeEngine();
    a.engine().start();
    b.replace(QStringLiteral("本文 7"), QStringLiteral("本文 7 changed"));
    ASSERT_TRUE(waitUntil([&] { return converged({&a, &b}) && a.note().contains(QStringLiteral("本文 7 changed")); }))
        << describe({&a, &b});
    expectSealed({QStringLiteral("本文"), QStringLiteral("二十の節"), QStringLiteral("tear-line")});
}

// Three devices edit at random (body edits, new sections at the top, deletes, moves,
// pasted copies with their headers) while the line to the relay is cut now and then.
// At rest every note, every shadow and every outbox agree. NARVELO_SYNC_E2E_SEED=<s>
// runs another seed (the trace names the one that failed).
TEST_F(CloudSyncEndToEnd, RandomEditsAndCutsConverge)
{
    const quint64 seed = qEnvironmentVariableIsSet("NARVELO_SYNC_E2E_SEED")
        ? qEnvironmentVariable("NARVELO_SYNC_E2E_SEED").toULongLong()
        : quint64(20261212);
    SCOPED_TRACE(QStringLiteral("seed %1").arg(seed).toStdString());
    SyncTest::Seeded rng(seed);

    startRelay({QStringLiteral("--page-size"), QStringLiteral("4")});
    FaultProxy proxy{quint16(m_port)};
    Device a(QStringLiteral("rnd-a"), noteOfA());
    Device b(QStringLiteral("rnd-b"), noteOfB());
    Device c(QStringLiteral("rnd-c"));
    const QList<Device *> all{&a, &b, &c};
    const auto creds = a.engine().enable(proxy.wsUrl());
    ASSERT_TRUE(creds);
    b.join(*creds);
    c.join(*creds);
    ASSERT_TRUE(waitUntil([&] { return converged(all); })) << describe(all);

    for (int step = 0; step < 60; ++step) {
        Device &d = *all[rng.below(3)];
        SyncDocument doc = SyncSnapshot::split(d.note());
        const int n = int(doc.sections.size());
        const int pick = n > 0 ? rng.below(n) : -1;
        switch (rng.below(7)) {
        case 0:
        case 1:
            if (pick >= 0)
                doc.sections[pick].text += QStringLiteral("編集 %1\n").arg(step);
            break;
        case 2:
            doc.sections.prepend({QString(), section(rng.sectionId(), {QStringLiteral("新規 %1").arg(step)})});
            break;
        case 3:
            if (pick >= 0 && n > 2)
                doc.sections.removeAt(pick);
            break;
        case 4:
            if (pick >= 0)
                doc.sections.append(doc.sections.takeAt(pick));
            break;
        case 5:
            if (pick >= 0)
                doc.sections.append(doc.sections[pick]);
            break;
        default:
            proxy.cut();
            break;
        }
        d.setNote(SyncSnapshot::join(doc));
        pump(rng.below(40));
    }

    ASSERT_TRUE(waitUntil([&] { return converged(all); }, 30000)) << describe(all);
    const QStringList ids = sectionIds(a.note());
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size()) << describe(all);
    for (Device *d : all) {
        EXPECT_EQ(d->engine().syncState().shadow, a.engine().syncState().shadow);
        EXPECT_TRUE(d->engine().lastError().isEmpty()) << d->engine().lastError().toStdString();
        for (const auto &[id, entry] : d->engine().syncState().shadow) {
            if (id != QLatin1String("head")) {
                EXPECT_EQ(ids.contains(id), !entry.deleted) << id.toStdString();
            }
        }
    }
}
