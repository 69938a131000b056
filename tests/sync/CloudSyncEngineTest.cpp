#include "EngineTestSupport.h"
#include "SyncTestSupport.h"

#include "model/TearLine.h"
#include "support/TestSupport.h"
#include "sync/OrderKey.h"
#include "sync/SyncBaseStore.h"
#include "sync/SyncRecordSeal.h"
#include "sync/SyncSnapshot.h"
#include "sync/SyncStateFile.h"
#include "sync/URLSessionSyncTransport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace EngineTest;
using SyncTest::section;
using State = CloudSyncEngine::State;

namespace {

const QString kUnhealthy = QStringLiteral("ローカルデータベースを開けないため、データ保護のため同期を停止しています");
const QString kNoCredentials = QStringLiteral("認証情報がありません(同期を有効化し直してください)");
const QString kTokenRefused = QStringLiteral("認証トークンが一致しません(再ペアリングしてください)");

const QString kA = QStringLiteral("SecAaaa1");
const QString kB = QStringLiteral("SecBbbb2");
const QString kC = QStringLiteral("SecCccc3");

QString threeSections()
{
    return QStringLiteral("head line\n") + section(kA, {"alpha"}) + section(kB, {"bravo"}) + section(kC, {"charlie"});
}

SyncServerMessage records(const QList<SyncRecord> &recs, qint64 latestRev, bool hasMore = false)
{
    return {SyncServerMessage::Records{recs, latestRev, hasMore}};
}

SyncServerMessage changed(qint64 prevRev, const QList<SyncRecord> &recs)
{
    return {SyncServerMessage::Changed{prevRev, recs}};
}

// The relay's answer to a push: every op accepted, revisions from `firstRev` on.
SyncServerMessage acceptAll(const SyncClientMessage::Push &push, qint64 firstRev)
{
    SyncServerMessage::PushResult result{push.pushId, {}, {}};
    for (const SyncRecordOp &op : push.ops)
        result.accepted.append(SyncAccepted{op.id, firstRev++});
    return {result};
}

QStringList opIds(const SyncClientMessage::Push &push)
{
    QStringList ids;
    for (const SyncRecordOp &op : push.ops)
        ids.append(op.id);
    return ids;
}

QString plaintextOf(const SyncRecordOp &op, const QByteArray &key)
{
    SyncRecord r{op.id, 1, op.updatedAt, op.orderKey, op.deleted, op.deviceId, op.nonce, op.ciphertext};
    auto opened = SyncRecordSeal::open(r, key);
    return std::get<DecryptedRecord>(opened).plaintext;
}

// Enables sync on the rig's note and completes the first exchange with an empty relay:
// the whole note pushed and accepted. Afterwards the shadow holds the note and the outbox
// is empty.
void pairedAndSettled(Rig &rig)
{
    CloudSyncEngine &engine = rig.make();
    ASSERT_TRUE(engine.enable(QStringLiteral("ws://127.0.0.1:1/v1/sync")));
    rig.transport.inject(TransportEvent::connected());
    rig.transport.inject(records({}, 0));
    ASSERT_FALSE(rig.transport.pushes().isEmpty());
    rig.transport.inject(acceptAll(rig.transport.pushes().last(), 1));
    ASSERT_TRUE(engine.syncState().outbox.isEmpty());
    rig.transport.sent.clear();
}

} // namespace

// ---- lifecycle and connection --------------------------------------------------------

TEST(CloudSyncEngine, ProductionIntervalsArePinned)
{
    const CloudSyncEngine::Intervals i;
    EXPECT_EQ(i.pollMs, 500);
    EXPECT_EQ(i.helloRefreshMs, 300'000);
    EXPECT_EQ(i.pushDebounceMs, 2'000);
    EXPECT_EQ(i.pushCapMs, 15'000);
    EXPECT_EQ(i.backoffStartMs, 1'000);
    EXPECT_EQ(i.backoffCapMs, 60'000);
    const URLSessionSyncTransport::Intervals t;
    EXPECT_EQ(t.pingMs, 30'000);
    EXPECT_EQ(t.pongTimeoutMs, 30'000);
}

TEST(CloudSyncEngine, StartRefusesAnUnhealthyStoreAndMissingCredentials)
{
    Rig rig;
    rig.healthy = false;
    bool migrated = false;
    rig.migration = [&](CloudSyncEngine &) { migrated = true; };
    CloudSyncEngine &engine = rig.make();
    engine.start();
    EXPECT_EQ(engine.state(), State::Error);
    EXPECT_EQ(engine.lastError(), kUnhealthy);
    EXPECT_EQ(rig.transport.connects, 0);
    EXPECT_FALSE(migrated);

    rig.healthy = true;
    rig.credentials.reset();
    engine.start();
    EXPECT_EQ(engine.state(), State::Error);
    EXPECT_EQ(engine.lastError(), kNoCredentials);
    EXPECT_EQ(rig.transport.connects, 0);
}

TEST(CloudSyncEngine, EnableRefusesAnUnhealthyStoreBeforeStoringAnything)
{
    Rig rig;
    rig.healthy = false;
    rig.credentials.reset();
    rig.note = threeSections();
    QString error;
    EXPECT_FALSE(rig.make().enable(QStringLiteral("ws://x/v1/sync"), &error));
    EXPECT_EQ(error, kUnhealthy);
    EXPECT_FALSE(rig.credentials);
    EXPECT_FALSE(QFile::exists(rig.statePath));
    EXPECT_EQ(rig.note, threeSections());
}

TEST(CloudSyncEngine, EnableQueuesTheWholeNoteGivesIdsAndStarts)
{
    Rig rig;
    rig.credentials.reset();
    rig.note = QStringLiteral("top\n") + TearLine::marker(QDateTime::fromSecsSinceEpoch(1740787200, Qt::UTC), {}) +
               QStringLiteral("\nno id yet\n") + section(kA, {"alpha"});
    int announcements = 0;
    CloudSyncEngine &engine = rig.make();
    QObject::connect(&engine, &CloudSyncEngine::enabledFlagChanged, [&] { ++announcements; });
    const auto creds = engine.enable(QStringLiteral("ws://127.0.0.1:9/v1/sync"));
    ASSERT_TRUE(creds);
    EXPECT_EQ(rig.credentials, creds);
    EXPECT_EQ(announcements, 1);
    EXPECT_TRUE(rig.settings.boolean("sync.cloud.enabled", false));
    EXPECT_EQ(engine.state(), State::Connecting);
    EXPECT_EQ(rig.transport.connects, 1);
    EXPECT_FALSE(engine.isPairing());
    EXPECT_EQ(rig.writes, 1); // the tear-line got its id
    const SyncDocument doc = SyncSnapshot::split(rig.note);
    ASSERT_EQ(doc.sections.size(), 2);
    EXPECT_EQ(engine.syncState().outbox.size(), 3); // head + two sections
    EXPECT_EQ(SyncStateFile::read(rig.statePath, 0).state, engine.syncState());
    EXPECT_TRUE(rig.transport.pushes().isEmpty()); // pushed after the first hello answer
}

TEST(CloudSyncEngine, FirstConnectionAuditsLaterOnesAskFromTheLastRevision)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    // A new process: the state comes from the file, the first connection audits.
    CloudSyncEngine &engine = rig.make();
    engine.start();
    rig.transport.sent.clear();
    rig.transport.inject(TransportEvent::connected());
    ASSERT_EQ(rig.transport.hellos().size(), 1);
    EXPECT_EQ(rig.transport.hellos()[0].since, 0);
    // The relay lost everything: it is behind this device, which asks again from 0 and
    // re-sends what the relay lacks.
    rig.transport.inject(records({}, 0));
    EXPECT_TRUE(rig.transport.pushes().isEmpty());
    rig.transport.inject(records({}, 0));
    ASSERT_EQ(rig.transport.pushes().size(), 1);
    EXPECT_EQ(rig.transport.pushes()[0].ops.size(), 4);
    rig.transport.inject(acceptAll(rig.transport.pushes()[0], 5));

    rig.transport.sent.clear();
    rig.transport.inject(TransportEvent::disconnected({}));
    rig.time.advance(1000);
    rig.transport.inject(TransportEvent::connected());
    ASSERT_EQ(rig.transport.hellos().size(), 1);
    EXPECT_EQ(rig.transport.hellos()[0].since, engine.syncState().lastServerRev);
    rig.transport.inject(records({}, 8));
    EXPECT_TRUE(rig.transport.pushes().isEmpty()); // no audit: nothing re-sent
}

TEST(CloudSyncEngine, AnAuditCutShortByADisconnectIsOpenedAgainOnTheNextConnection)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    CloudSyncEngine &engine = rig.make();
    engine.start();
    rig.transport.inject(TransportEvent::connected());
    rig.transport.inject(records({rig.sealed(kA, 1, 1, "U", section(kA, {"alpha"}))}, 4, true));
    rig.transport.inject(TransportEvent::disconnected({}));
    rig.time.advance(1000);
    rig.transport.sent.clear();
    rig.transport.inject(TransportEvent::connected());
    ASSERT_EQ(rig.transport.hellos().size(), 1);
    EXPECT_EQ(rig.transport.hellos()[0].since, 0);
}

TEST(CloudSyncEngine, BackoffDoublesToSixtySecondsAndResets)
{
    Rig rig;
    rig.note = threeSections();
    CloudSyncEngine &engine = rig.make();
    engine.start();
    ASSERT_EQ(rig.transport.connects, 1);
    VirtualTimer *reconnect = rig.time.timer(3);
    const QList<qint64> expected{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (qsizetype i = 0; i < expected.size(); ++i) {
        rig.transport.inject(TransportEvent::disconnected(QStringLiteral("refused")));
        EXPECT_EQ(engine.state(), State::Connecting);
        ASSERT_TRUE(reconnect->isActive());
        EXPECT_EQ(reconnect->delayMs(), expected[i]) << i;
        rig.time.advance(expected[i] - 1);
        EXPECT_EQ(rig.transport.connects, 1 + i);
        rig.time.advance(1);
        EXPECT_EQ(rig.transport.connects, 2 + i);
    }
    rig.transport.inject(TransportEvent::connected());
    EXPECT_EQ(engine.state(), State::Syncing);
    rig.transport.inject(TransportEvent::disconnected({}));
    EXPECT_EQ(reconnect->delayMs(), 1000);

    // The network comes back while waiting: connect at once, the wait starts again at 1 s.
    rig.time.advance(1000);
    rig.transport.inject(TransportEvent::disconnected({}));
    EXPECT_EQ(reconnect->delayMs(), 2000);
    const int before = rig.transport.connects;
    engine.networkPathBecameAvailable();
    EXPECT_EQ(rig.transport.connects, before + 1);
    EXPECT_FALSE(reconnect->isActive());
    rig.transport.inject(TransportEvent::disconnected({}));
    EXPECT_EQ(reconnect->delayMs(), 1000);
}

TEST(CloudSyncEngine, RefusedTokenStopsForGoodOtherStatusesRetry)
{
    Rig rig;
    rig.note = threeSections();
    CloudSyncEngine &engine = rig.make();
    engine.start();
    rig.transport.inject(TransportEvent::httpError(503));
    EXPECT_EQ(engine.lastError(), QStringLiteral("接続エラー(HTTP 503)"));
    EXPECT_EQ(engine.state(), State::Connecting);
    rig.time.advance(1000);
    EXPECT_EQ(rig.transport.connects, 2);

    rig.transport.inject(TransportEvent::httpError(401));
    EXPECT_EQ(engine.lastError(), kTokenRefused);
    EXPECT_EQ(engine.state(), State::Error);
    rig.transport.inject(TransportEvent::disconnected({}));
    EXPECT_EQ(engine.state(), State::Error);
    rig.time.advance(600'000);
    EXPECT_EQ(rig.transport.connects, 2);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(rig.time.timer(i)->isActive()) << i;
}

TEST(CloudSyncEngine, StopDisableAndRestartKeepTheStateAndReadTheFileOnce)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    CloudSyncEngine &engine = *rig.engine;
    const SyncState before = engine.syncState();
    engine.disable();
    EXPECT_EQ(engine.state(), State::Stopped);
    EXPECT_TRUE(engine.lastError().isEmpty());
    EXPECT_FALSE(rig.settings.boolean("sync.cloud.enabled", true));
    EXPECT_TRUE(rig.credentials);
    EXPECT_EQ(engine.syncState(), before);

    // The file changes behind the engine's back; a restart in the same process keeps the
    // state it holds.
    SyncStateFile::write(rig.statePath, SyncState::empty());
    engine.start();
    EXPECT_EQ(engine.state(), State::Connecting);
    EXPECT_FALSE(engine.isPairing());
    EXPECT_EQ(engine.syncState(), before);
}

TEST(CloudSyncEngine, EventsAfterStopAreIgnored)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    CloudSyncEngine &engine = *rig.engine;
    const QString keyB = engine.syncState().shadow.at(kB).orderKey;
    engine.stop();
    rig.transport.inject(changed(0, {rig.sealed(kB, 7, 9'000'000'000'000, keyB, section(kB, {"bravo late"}))}));
    rig.transport.inject(TransportEvent::connected());
    EXPECT_EQ(engine.state(), State::Stopped);
    EXPECT_FALSE(rig.note.contains(QStringLiteral("bravo late")));
    EXPECT_EQ(engine.syncState().lastServerRev, 0);
}

TEST(CloudSyncEngine, ChangesBeforeTheStateIsLoadedAreIgnored)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    const QByteArray file = TestSupport::readAll(rig.statePath);
    CloudSyncEngine &engine = rig.make();
    engine.noteContentDidChange(rig.note + QStringLiteral("typed before start\n"));
    EXPECT_TRUE(engine.syncState().shadow.empty());
    EXPECT_EQ(TestSupport::readAll(rig.statePath), file);
}

// The migration runs before the connection and may rewrite the note. It must see the
// loaded state: a diff against an empty one would re-stamp and re-queue the whole note.
TEST(CloudSyncEngine, MigrationRewriteKeepsTheStoredShadow)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    const SyncState stored = *SyncStateFile::read(rig.statePath, 0).state;
    rig.migration = [&rig](CloudSyncEngine &engine) {
        rig.note.replace(QStringLiteral("bravo"), QStringLiteral("bravo narvelo://att/0123456789abcdef0123456789abcdef"));
        engine.noteContentDidChange(rig.note);
    };
    CloudSyncEngine &engine = rig.make();
    engine.start();
    ASSERT_EQ(engine.syncState().outbox.size(), 1);
    EXPECT_EQ(engine.syncState().outbox[0].id, kB);
    for (const auto &[id, entry] : stored.shadow) {
        if (id != kB) {
            EXPECT_EQ(engine.syncState().shadow.at(id), entry) << id.toStdString();
        }
    }
    EXPECT_EQ(SyncStateFile::read(rig.statePath, 0).state, engine.syncState());
}

// ---- local changes and push ----------------------------------------------------------

TEST(CloudSyncEngine, SteadyTypingPushesAtTheCapAndAfterTheDebounce)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    CloudSyncEngine &engine = *rig.engine;
    QList<qint64> pushTimes;
    const qint64 t0 = rig.time.clock.nowMs();
    auto countPushes = [&] {
        while (pushTimes.size() < rig.transport.pushes().size())
            pushTimes.append(rig.time.clock.nowMs() - t0);
    };
    // 20 s of typing, one character per poll.
    for (int i = 1; i <= 40; ++i) {
        rig.note.replace(QStringLiteral("alpha"), QStringLiteral("alpha") + QChar(u'a' + i % 26));
        rig.time.advance(500);
        countPushes();
    }
    for (int i = 0; i < 10; ++i) {
        rig.time.advance(500);
        countPushes();
    }
    ASSERT_EQ(pushTimes.size(), 2);
    EXPECT_EQ(pushTimes[0], 15'500); // the change taken in at 0.5 s is 15 s old
    EXPECT_EQ(pushTimes[1], 22'000); // 2 s after the last change, taken in at 20 s
    EXPECT_EQ(opIds(rig.transport.pushes()[0]), QStringList{kA});
    EXPECT_EQ(engine.syncState().outbox.size(), 1);
}

TEST(CloudSyncEngine, OneSectionEditPushesOneOpAndTombstonesCarryOnlyTheTag)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    rig.note.replace(QStringLiteral("bravo"), QStringLiteral("bravo two"));
    rig.time.advance(500 + 2000);
    ASSERT_EQ(rig.transport.pushes().size(), 1);
    const SyncClientMessage::Push push = rig.transport.pushes()[0];
    ASSERT_EQ(push.ops.size(), 1);
    EXPECT_EQ(push.ops[0].id, kB);
    EXPECT_EQ(push.ops[0].deviceId, rig.engine->deviceId());
    EXPECT_EQ(plaintextOf(push.ops[0], rig.credentials->keyData), section(kB, {"bravo two"}));
    EXPECT_EQ(push.pushId, push.pushId.toUpper());
    EXPECT_EQ(push.pushId.size(), 36);
    rig.transport.inject(acceptAll(push, 10));

    rig.note.remove(section(kC, {"charlie"}));
    rig.time.advance(2500);
    ASSERT_EQ(rig.transport.pushes().size(), 2);
    const SyncRecordOp tomb = rig.transport.pushes()[1].ops.value(0);
    EXPECT_EQ(tomb.id, kC);
    EXPECT_EQ(tomb.deleted, 1);
    EXPECT_EQ(tomb.ciphertext.size(), 24);
    EXPECT_EQ(plaintextOf(tomb, rig.credentials->keyData), QString());
}

TEST(CloudSyncEngine, RepairedDuplicateIsWrittenBackAndNotTakenInAgain)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    const int writes = rig.writes;
    rig.note += section(kA, {"alpha"}); // a pasted copy with its header
    rig.time.advance(500);
    EXPECT_EQ(rig.writes, writes + 1);
    const SyncDocument doc = SyncSnapshot::split(rig.note);
    ASSERT_EQ(doc.sections.size(), 4);
    EXPECT_EQ(doc.sections[0].id, kA); // the copy matching the shadow keeps the id
    EXPECT_NE(doc.sections[3].id, kA);
    ASSERT_EQ(rig.engine->syncState().outbox.size(), 1);
    EXPECT_EQ(rig.engine->syncState().outbox[0].id, doc.sections[3].id);
    rig.time.advance(500);
    EXPECT_EQ(rig.writes, writes + 1);
    EXPECT_EQ(rig.engine->syncState().outbox.size(), 1);
}

TEST(CloudSyncEngine, PushResultsRemoveOnlyTheVersionsTheyCarried)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    CloudSyncEngine &engine = *rig.engine;
    rig.note.replace(QStringLiteral("alpha"), QStringLiteral("alpha 1"));
    rig.time.advance(2500);
    rig.note.replace(QStringLiteral("bravo"), QStringLiteral("bravo 1"));
    rig.time.advance(2500);
    // Two flushes before any result: the second carries both entries again.
    ASSERT_EQ(rig.transport.pushes().size(), 2);
    EXPECT_EQ(opIds(rig.transport.pushes()[0]), QStringList{kA});
    EXPECT_EQ(opIds(rig.transport.pushes()[1]), (QStringList{kA, kB}));

    // A newer edit of A after both pushes went out stays queued through both results.
    rig.note.replace(QStringLiteral("alpha 1"), QStringLiteral("alpha 2"));
    rig.time.advance(500);
    rig.transport.inject(acceptAll(rig.transport.pushes()[0], 20));
    rig.transport.inject(acceptAll(rig.transport.pushes()[1], 21));
    ASSERT_EQ(engine.syncState().outbox.size(), 1);
    EXPECT_EQ(engine.syncState().outbox[0].plaintext, section(kA, {"alpha 2"}));
    EXPECT_EQ(engine.syncState().maxAcceptedRev, 22);
    EXPECT_EQ(SyncStateFile::read(rig.statePath, 0).state, engine.syncState());
    rig.time.advance(2000);
    ASSERT_EQ(rig.transport.pushes().size(), 3);
    EXPECT_EQ(plaintextOf(rig.transport.pushes()[2].ops[0], rig.credentials->keyData), section(kA, {"alpha 2"}));
}

// The relay refused our edit of B for a newer one: its version is taken in, merged with
// ours, and the merge goes out as a new edit. Nothing typed here is lost.
TEST(CloudSyncEngine, RejectedOpsAreMergedWithTheRelayVersion)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    CloudSyncEngine &engine = *rig.engine;
    rig.note.replace(QStringLiteral("bravo"), QStringLiteral("bravo mine"));
    rig.time.advance(2500);
    const SyncClientMessage::Push push = rig.transport.pushes().value(0);
    const qint64 theirs = push.ops[0].updatedAt + 50;
    SyncServerMessage::PushResult result{push.pushId, {}, {rig.sealed(kB, 30, theirs, push.ops[0].orderKey,
                                                                     section(kB, {"bravo theirs"}))}};
    // While the store cannot be written the refused op stays queued.
    rig.healthy = false;
    rig.transport.inject(SyncServerMessage{result});
    EXPECT_EQ(engine.syncState().outbox.size(), 1);
    EXPECT_TRUE(rig.note.contains(QStringLiteral("bravo mine")));
    rig.healthy = true;
    rig.transport.inject(records({}, engine.syncState().maxAcceptedRev)); // the next answer flushes
    ASSERT_EQ(rig.transport.pushes().size(), 2);
    result.pushId = rig.transport.pushes()[1].pushId;
    rig.transport.inject(SyncServerMessage{result});
    const QString merged = section(kB, {"bravo theirs", "bravo mine"});
    EXPECT_TRUE(rig.note.contains(merged)) << rig.note.toStdString();
    ASSERT_EQ(engine.syncState().outbox.size(), 1);
    EXPECT_EQ(engine.syncState().outbox[0].plaintext, merged);
    EXPECT_GT(engine.syncState().outbox[0].updatedAt, theirs);
    EXPECT_TRUE(engine.lastSyncDate());
    rig.time.advance(2500);
    EXPECT_EQ(rig.transport.pushes().size(), 2) << "the second refusal in a row: the retry waits twice as long";
    rig.time.advance(2000);
    ASSERT_EQ(rig.transport.pushes().size(), 3);
    EXPECT_EQ(plaintextOf(rig.transport.pushes()[2].ops[0], rig.credentials->keyData), merged);
    // Accepted, the merge is the base of the next conflict of B.
    rig.transport.inject(SyncServerMessage{SyncServerMessage::PushResult{
        rig.transport.pushes()[2].pushId, {{kB, 31}}, {}}});
    EXPECT_TRUE(engine.syncState().outbox.isEmpty());
    EXPECT_EQ(SyncBaseStore(SyncBaseStore::folderBeside(rig.statePath)).text(kB), merged);
}

// Every push names the revision its text was made from. A refusal over another device's
// version made since is merged against exactly that text (the line the other device
// changed is not kept in its old form), and the merge goes out again based on the relay's
// version. A refused version that cannot be opened here leaves its op queued.
TEST(CloudSyncEngine, PushesNameTheirBaseAndRefusalsMergeAgainstIt)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    CloudSyncEngine &engine = *rig.engine;
    const qint64 revA = engine.syncState().baseRevs.at(kA);
    const qint64 revB = engine.syncState().baseRevs.at(kB);
    rig.note.replace(QStringLiteral("alpha"), QStringLiteral("alpha mine"));
    rig.note.replace(QStringLiteral("bravo\n"), QStringLiteral("bravo\nmine\n"));
    rig.time.advance(2500);
    ASSERT_EQ(rig.transport.pushes().size(), 1);
    const SyncClientMessage::Push push = rig.transport.pushes()[0];
    ASSERT_EQ(opIds(push), (QStringList{kA, kB}));
    EXPECT_EQ(push.ops[0].baseRev, revA);
    EXPECT_EQ(push.ops[1].baseRev, revB);

    // Another device changed B's line and wrote A; its clock is behind ours.
    const SyncRecord theirsB =
        rig.sealed(kB, 20, push.ops[1].updatedAt - 500, push.ops[1].orderKey, section(kB, {"bravo B"}));
    SyncRecord badA = rig.sealed(kA, 21, push.ops[0].updatedAt - 500, push.ops[0].orderKey, section(kA, {"alpha A"}));
    badA.updatedAt += 1; // cannot be opened
    rig.transport.inject(SyncServerMessage{SyncServerMessage::PushResult{push.pushId, {}, {theirsB, badA}}});
    const QString merged = section(kB, {"bravo B", "mine"});
    EXPECT_TRUE(rig.note.contains(merged)) << rig.note.toStdString();
    EXPECT_TRUE(rig.note.contains(section(kA, {"alpha mine"})));
    EXPECT_EQ(engine.lastError(), QStringLiteral("サーバ上のデータが改変されている可能性があります"));
    ASSERT_EQ(engine.syncState().outbox.size(), 2) << "A stays queued: the relay's version was not taken in";
    EXPECT_EQ(engine.syncState().baseRevs.at(kB), 20);
    EXPECT_EQ(engine.syncState().baseRevs.at(kA), revA);

    rig.time.advance(2500);
    ASSERT_EQ(rig.transport.pushes().size(), 2);
    const SyncClientMessage::Push again = rig.transport.pushes()[1];
    ASSERT_EQ(opIds(again), (QStringList{kA, kB}));
    EXPECT_EQ(again.ops[1].baseRev, 20);
    EXPECT_EQ(plaintextOf(again.ops[1], rig.credentials->keyData), merged);
    EXPECT_EQ(again.ops[0].baseRev, revA);
}

// A push whose answer has not come when the connection drops may have been taken by the
// relay, and another device's next version made from it: the base held here is then not
// known to be the text both came from, and the merge keeps every line of both. Quitting
// while the push is unanswered must leave the next launch just as careful, or it would
// merge against that base as if it were exact: here, the other device's version (made
// from the push) lacks "x", which the merge would take as removed over there.
TEST(CloudSyncEngine, APushUnansweredAtQuitIsStillUnansweredAfterTheRelaunch)
{
    enum class Then { ConnectionDrops, AppQuitsAndRelaunches };
    QStringList outcomes;
    for (const Then then : {Then::ConnectionDrops, Then::AppQuitsAndRelaunches}) {
        SCOPED_TRACE(then == Then::ConnectionDrops ? "connection drops" : "quit and relaunch");
        Rig rig;
        rig.note = threeSections();
        rig.note.replace(QStringLiteral("alpha\n"), QStringLiteral("alpha\nx\n"));
        pairedAndSettled(rig);
        const qint64 base = rig.engine->syncState().baseRevs.at(kA);
        rig.note.replace(QStringLiteral("alpha\nx\n"), QStringLiteral("alpha\nx\ny\n"));
        rig.time.advance(2500);
        ASSERT_EQ(rig.transport.pushes().size(), 1);
        const SyncRecordOp pushed = rig.transport.pushes()[0].ops[0];
        ASSERT_EQ(pushed.id, kA);
        ASSERT_EQ(pushed.baseRev, base);

        if (then == Then::ConnectionDrops) {
            rig.transport.inject(TransportEvent::disconnected({}));
            rig.time.advance(1000);
        } else {
            rig.engine.reset(); // no answer came
            rig.make().start();
        }
        rig.transport.inject(TransportEvent::connected());
        // The relay took the push (revision 10) and then another device's version made
        // from it, without "x" (revision 11).
        const SyncRecord theirs =
            rig.sealed(kA, 11, pushed.updatedAt + 1000, pushed.orderKey, section(kA, {"alpha", "y"}));
        rig.transport.inject(records({theirs}, 11));
        EXPECT_TRUE(rig.note.contains(section(kA, {"alpha", "x", "y"}))) << rig.note.toStdString();
        outcomes << rig.note;
    }
    EXPECT_EQ(outcomes[0].toStdString(), outcomes[1].toStdString());
}

// The answer to a push may come after a newer edit of its section was queued: the pushed
// version then no longer stands in the queue, yet its revision is the base of the newer
// edit. Twice over: the edit came while the only push was on its way; or a hello answer's
// last page flushed while the push was on its way, so the version went out twice, and the
// relay answered the second as a repeat, naming the revision the first answer gave. Either
// way a version another device makes from that revision is merged against exactly the
// pushed text: the line it changed is not kept in its old form beside the new one.
TEST(CloudSyncEngine, PushAnswersAfterANewerEditStillGiveTheBase)
{
    for (const bool pushedTwice : {false, true}) {
        SCOPED_TRACE(pushedTwice ? "pushed twice, the repeat answered after the edit" : "answered after the edit");
        Rig rig;
        rig.note = QStringLiteral("head line\n") + section(kA, {"一行目", "二行目", "三行目"});
        pairedAndSettled(rig);
        CloudSyncEngine &engine = *rig.engine;
        rig.note.replace(QStringLiteral("一行目"), QStringLiteral("一行目 A"));
        rig.time.advance(2500);
        ASSERT_EQ(rig.transport.pushes().size(), 1);
        const SyncClientMessage::Push first = rig.transport.pushes()[0];
        SyncClientMessage::Push answeredLast = first;
        if (pushedTwice) {
            rig.transport.inject(records({}, engine.syncState().maxAcceptedRev)); // its last page flushes
            ASSERT_EQ(rig.transport.pushes().size(), 2);
            answeredLast = rig.transport.pushes()[1];
            ASSERT_EQ(opIds(answeredLast), QStringList{kA});
            ASSERT_EQ(answeredLast.ops[0].updatedAt, first.ops[0].updatedAt);
            rig.transport.inject(SyncServerMessage{SyncServerMessage::PushResult{first.pushId, {{kA, 30}}, {}}});
            ASSERT_EQ(engine.syncState().baseRevs.at(kA), 30);
        }
        rig.note.replace(QStringLiteral("一行目 A"), QStringLiteral("一行目 A2 A"));
        rig.time.advance(500); // queued, not yet pushed
        ASSERT_EQ(engine.syncState().outbox.size(), 1);
        rig.transport.inject(SyncServerMessage{SyncServerMessage::PushResult{answeredLast.pushId, {{kA, 30}}, {}}});
        const auto held = engine.syncState().baseRevs.find(kA);
        EXPECT_TRUE(held != engine.syncState().baseRevs.end() && held->second == 30);
        EXPECT_EQ(SyncBaseStore(SyncBaseStore::folderBeside(rig.statePath)).text(kA).value_or(QString()).toStdString(),
                  section(kA, {"一行目 A", "二行目", "三行目"}).toStdString());

        // Another device edits the second line of revision 30.
        const SyncRecord theirs = rig.sealed(kA, 31, first.ops[0].updatedAt + 1, first.ops[0].orderKey,
                                             section(kA, {"一行目 A", "二行目 B", "三行目"}));
        rig.transport.inject(changed(30, {theirs}));
        const QString merged = section(kA, {"一行目 A2 A", "二行目 B", "三行目"});
        EXPECT_TRUE(rig.note.contains(merged)) << rig.note.toStdString();
        // The revisions before 30 were not seen here: asked for, and the answer pushes.
        rig.transport.inject(records({theirs}, 31));
        ASSERT_EQ(rig.transport.pushes().size(), pushedTwice ? 3 : 2);
        const SyncClientMessage::Push next = rig.transport.pushes().last();
        ASSERT_EQ(opIds(next), QStringList{kA});
        EXPECT_EQ(next.ops[0].baseRev, 31);
        EXPECT_EQ(plaintextOf(next.ops[0], rig.credentials->keyData).toStdString(), merged.toStdString());
    }
}

// Once a deletion is agreed with the relay (another device's taken in, or this device's
// accepted), the deleted section's merge base goes too.
TEST(CloudSyncEngine, BasesOfAgreedDeletionsAreRemoved)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    CloudSyncEngine &engine = *rig.engine;
    const QString folder = SyncBaseStore::folderBeside(rig.statePath);
    ASSERT_TRUE(QFile::exists(folder + "/" + kA));
    ASSERT_TRUE(QFile::exists(folder + "/" + kB));

    // Another device deleted A.
    const ShadowEntry a = engine.syncState().shadow.at(kA);
    rig.transport.inject(changed(engine.syncState().lastServerRev, {rig.sealed(kA, 10, a.updatedAt + 1, a.orderKey, {}, 1)}));
    EXPECT_FALSE(rig.note.contains(QStringLiteral("alpha")));
    EXPECT_FALSE(QFile::exists(folder + "/" + kA));

    // This device deletes B; the base stays until the relay took the deletion.
    rig.note.remove(section(kB, {"bravo"}));
    rig.time.advance(2500);
    ASSERT_EQ(rig.transport.pushes().size(), 1);
    EXPECT_TRUE(QFile::exists(folder + "/" + kB));
    rig.transport.inject(acceptAll(rig.transport.pushes()[0], 11));
    EXPECT_FALSE(QFile::exists(folder + "/" + kB));
    EXPECT_TRUE(QFile::exists(folder + "/" + kC));
}

// Another device's edit of B was stored, then our push of B (made without seeing it) was
// accepted and replaced it; the changed that reports the older version comes after our
// result. Its lines join ours against the text our push started from, so the line we
// removed stays removed, and the merge goes out as a new edit.
TEST(CloudSyncEngine, VersionOurPushReplacedUnseenIsMergedIn)
{
    Rig rig;
    rig.note = QStringLiteral("head line\n") + section(kA, {"alpha"}) + section(kB, {"bravo", "old"});
    pairedAndSettled(rig);
    CloudSyncEngine &engine = *rig.engine;
    rig.note.replace(section(kB, {"bravo", "old"}), section(kB, {"bravo", "mine"}));
    rig.time.advance(2500);
    const SyncClientMessage::Push push = rig.transport.pushes().value(0);
    ASSERT_EQ(opIds(push), QStringList{kB});
    rig.transport.inject(acceptAll(push, 10));
    ASSERT_TRUE(engine.syncState().outbox.isEmpty());

    const SyncRecord theirs = rig.sealed(kB, 9, push.ops[0].updatedAt - 1, push.ops[0].orderKey,
                                         section(kB, {"bravo", "old", "theirs"}));
    rig.transport.inject(changed(engine.syncState().lastServerRev, {theirs}));
    const QString merged = section(kB, {"bravo", "mine", "theirs"});
    EXPECT_TRUE(rig.note.contains(merged)) << rig.note.toStdString();
    ASSERT_EQ(engine.syncState().outbox.size(), 1);
    EXPECT_EQ(engine.syncState().outbox[0].plaintext, merged);
    EXPECT_GT(engine.syncState().outbox[0].updatedAt, push.ops[0].updatedAt);
    // The version taken in is the base of any later merge with it, across a relaunch.
    EXPECT_EQ(SyncBaseStore(SyncBaseStore::folderBeside(rig.statePath)).replacedText(kB),
              section(kB, {"bravo", "old", "theirs"}));
    rig.time.advance(2500);
    ASSERT_EQ(rig.transport.pushes().size(), 2);
    EXPECT_EQ(plaintextOf(rig.transport.pushes()[1].ops[0], rig.credentials->keyData), merged);

    // The same version reported again changes nothing.
    rig.transport.inject(changed(engine.syncState().lastServerRev, {theirs}));
    EXPECT_TRUE(rig.note.contains(merged));
    EXPECT_EQ(engine.syncState().outbox.size(), 1);
}

TEST(CloudSyncEngine, OversizedSectionStaysQueuedWithItsErrorOthersGo)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    rig.note.replace(QStringLiteral("alpha"), QString(800'000, QLatin1Char('x')));
    rig.note.replace(QStringLiteral("bravo"), QStringLiteral("bravo small"));
    rig.time.advance(2500);
    ASSERT_EQ(rig.transport.pushes().size(), 1);
    EXPECT_EQ(opIds(rig.transport.pushes()[0]), QStringList{kB});
    EXPECT_EQ(rig.engine->lastError(), QStringLiteral("1MB を超えるセクションは同期できません(id: %1)").arg(kA));
    rig.transport.inject(acceptAll(rig.transport.pushes()[0], 40));
    ASSERT_EQ(rig.engine->syncState().outbox.size(), 1);
    EXPECT_EQ(rig.engine->syncState().outbox[0].id, kA);
}

TEST(CloudSyncEngine, AttachmentRefsAreReportedPerConnectionAndOnlyWhenEnabled)
{
    Rig rig;
    const QString ref = QStringLiteral("narvelo://att/0123456789abcdef0123456789abcdef");
    rig.note = threeSections() + ref + QLatin1Char('\n');
    pairedAndSettled(rig); // the first connection reported once
    rig.note += QStringLiteral("more text\n");
    rig.time.advance(500);
    EXPECT_TRUE(rig.transport.refReports().isEmpty()); // unchanged on this connection
    rig.transport.inject(TransportEvent::disconnected({}));
    rig.time.advance(1000);
    rig.transport.inject(TransportEvent::connected());
    ASSERT_EQ(rig.transport.refReports().size(), 1);
    EXPECT_EQ(rig.transport.refReports()[0].refs, QStringList{ref.mid(14)});
    // A reference added while connected is reported after the next poll.
    const QString added = QStringLiteral("narvelo://att/00000000000000000000000000000001");
    rig.note += added + QLatin1Char('\n');
    rig.time.advance(500);
    ASSERT_EQ(rig.transport.refReports().size(), 2);
    EXPECT_EQ(rig.transport.refReports()[1].refs, (QStringList{added.mid(14), ref.mid(14)}));

    rig.settings.setValue("sync.cloud.enabled", false);
    rig.transport.sent.clear();
    rig.note += QStringLiteral("narvelo://att/ffffffffffffffffffffffffffffffff\n");
    rig.time.advance(500);
    rig.transport.inject(TransportEvent::connected());
    EXPECT_TRUE(rig.transport.refReports().isEmpty());
}

TEST(CloudSyncEngine, StateFileFollowsEveryChangeAndReloads)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    rig.note.replace(QStringLiteral("charlie"), QStringLiteral("charlie 2"));
    rig.time.advance(500);
    EXPECT_EQ(SyncStateFile::read(rig.statePath, 0).state, rig.engine->syncState());
    const SyncState held = rig.engine->syncState();
    CloudSyncEngine &again = rig.make();
    again.start();
    EXPECT_EQ(again.syncState(), held);
    EXPECT_FALSE(again.isPairing());
}

// The state file's folder replaced by a file: every write fails, so nothing may be pushed;
// the tab must say so in Japanese (not show a quiet 同期中), keep trying on its own, and
// drop the error once a write lands.
TEST(CloudSyncEngine, AStateFileThatCannotBeWrittenIsAnErrorUntilAWriteLands)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    CloudSyncEngine &engine = *rig.engine;
    ASSERT_TRUE(engine.lastError().isEmpty());
    const QString folder = QFileInfo(rig.statePath).absolutePath();
    const QString aside = folder + QStringLiteral(".aside");
    ASSERT_TRUE(QDir().rename(folder, aside));
    TestSupport::writeAll(folder, "a file in the way");

    rig.note.replace(QStringLiteral("charlie"), QStringLiteral("charlie offline"));
    rig.time.advance(500);
    EXPECT_TRUE(engine.lastError().startsWith(QStringLiteral("同期の状態を保存できません。")))
        << engine.lastError().toStdString();
    EXPECT_TRUE(engine.lastError().contains(QStringLiteral("保存先に同じ名前のファイルかフォルダがあります")))
        << engine.lastError().toStdString();
    EXPECT_TRUE(engine.errorStands());
    rig.time.advance(20'000);
    EXPECT_TRUE(rig.transport.pushes().isEmpty()) << "nothing goes out that the state file does not hold";
    ASSERT_FALSE(engine.syncState().outbox.isEmpty());

    // A connection coming back does not hide it.
    rig.transport.inject(TransportEvent::disconnected(QStringLiteral("gone")));
    rig.time.advance(2'000);
    rig.transport.inject(TransportEvent::connected());
    EXPECT_TRUE(engine.errorStands());

    QFile::remove(folder);
    ASSERT_TRUE(QDir().rename(aside, folder));
    rig.time.advance(6'000); // the engine's own retry, with nothing else happening
    EXPECT_EQ(engine.lastError(), QString());
    // The reconnection's hello answer.
    rig.transport.inject(records({}, std::max(engine.syncState().lastServerRev, engine.syncState().maxAcceptedRev)));
    EXPECT_FALSE(engine.errorStands());
    EXPECT_EQ(SyncStateFile::read(rig.statePath, 0).state, engine.syncState());
    ASSERT_FALSE(rig.transport.pushes().isEmpty()) << "the held edit goes out once the file holds it";
}

// ---- server messages, remote apply and merge ------------------------------------------

TEST(CloudSyncEngine, PairingBuffersPagesAndMergesAtTheLastOne)
{
    Rig rig;
    rig.note = QStringLiteral("local head\n") + section(QStringLiteral("LocLoc01"), {"mine"});
    CloudSyncEngine &engine = rig.make();
    engine.start();
    EXPECT_TRUE(engine.isPairing());
    rig.transport.inject(TransportEvent::connected());
    EXPECT_EQ(rig.transport.hellos().value(0).since, 0);
    rig.transport.inject(records({rig.sealed(kA, 1, 100, "U", section(kA, {"alpha"}))}, 2, true));
    EXPECT_TRUE(engine.isPairing());
    EXPECT_EQ(rig.writes, 0);
    rig.transport.inject(records({rig.sealed(kB, 2, 101, "V", section(kB, {"bravo"}))}, 2));
    EXPECT_FALSE(engine.isPairing());
    EXPECT_EQ(engine.syncState().lastServerRev, 2);
    for (const QString &text : {QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("mine"),
                                QStringLiteral("local head")})
        EXPECT_TRUE(rig.note.contains(text)) << text.toStdString();
    ASSERT_EQ(rig.transport.pushes().size(), 1);
    EXPECT_TRUE(engine.lastSyncDate());
}

TEST(CloudSyncEngine, JoiningAnEmptySpacePushesTheWholeNote)
{
    Rig rig;
    rig.note = threeSections();
    CloudSyncEngine &engine = rig.make();
    engine.start();
    rig.transport.inject(TransportEvent::connected());
    rig.transport.inject(records({}, 0));
    EXPECT_FALSE(engine.isPairing());
    ASSERT_EQ(rig.transport.pushes().size(), 1);
    EXPECT_EQ(rig.transport.pushes()[0].ops.size(), 4);
    EXPECT_EQ(rig.note, threeSections());
}

// Regressions: a change fanned out while pairing, a reconnect or a hello refresh in the
// middle of the paging.
TEST(CloudSyncEngine, PairingSurvivesChangesReconnectsAndRefreshes)
{
    for (const char *interruption : {"changed", "reconnect", "refresh", "relay error"}) {
        SCOPED_TRACE(interruption);
        Rig rig;
        rig.intervals.helloRefreshMs = 10'000;
        rig.note = QStringLiteral("local head\n") + section(QStringLiteral("LocLoc01"), {"mine"});
        CloudSyncEngine &engine = rig.make();
        engine.start();
        rig.transport.inject(TransportEvent::connected());
        const SyncRecord a = rig.sealed(kA, 1, 100, "U", section(kA, {"alpha"}));
        const SyncRecord b = rig.sealed(kB, 2, 101, "V", section(kB, {"bravo"}));
        rig.transport.inject(records({a}, 2, true));
        const QString what = QString::fromLatin1(interruption);
        if (what == "changed") {
            rig.transport.inject(changed(0, {rig.sealed(kC, 3, 102, "W", section(kC, {"charlie"}))}));
            EXPECT_TRUE(rig.note.contains(QStringLiteral("mine")));
            rig.transport.inject(records({b}, 2));
        } else if (what == "reconnect") {
            rig.transport.inject(TransportEvent::disconnected({}));
            rig.time.advance(1000);
            rig.transport.inject(TransportEvent::connected());
            rig.transport.inject(records({a}, 2, true));
            rig.transport.inject(records({b}, 2));
        } else if (what == "relay error") {
            // The relay gives the answer up with an error in place of its last page.
            rig.transport.inject(SyncServerMessage{SyncServerMessage::Error{"storage_error", std::nullopt, std::nullopt}});
            rig.time.advance(10'000); // the refresh asks again
            rig.transport.inject(records({a}, 2, true));
            rig.transport.inject(records({b}, 2));
        } else {
            rig.time.advance(10'000); // a second hello goes out while the first is answered
            rig.transport.inject(records({b}, 2));      // the rest of the first answer
            EXPECT_TRUE(engine.isPairing());
            rig.transport.inject(records({a}, 2, true)); // the second answer
            rig.transport.inject(records({b}, 2));
        }
        EXPECT_FALSE(engine.isPairing());
        const SyncDocument doc = SyncSnapshot::split(rig.note);
        QStringList ids;
        for (const SyncSection &s : doc.sections)
            ids.append(s.id);
        EXPECT_EQ(ids.count(kA), 1) << rig.note.toStdString();
        EXPECT_EQ(ids.count(kB), 1) << rig.note.toStdString();
        EXPECT_EQ(rig.note.count(QStringLiteral("alpha")), 1);
        EXPECT_TRUE(rig.note.contains(QStringLiteral("mine")));
        EXPECT_TRUE(rig.note.contains(QStringLiteral("local head")));
    }
}

TEST(CloudSyncEngine, RelayBehindResetsTheRevisionsAndTheAuditResends)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig); // maxAcceptedRev is 4
    CloudSyncEngine &engine = *rig.engine;
    ASSERT_EQ(engine.syncState().maxAcceptedRev, 4);
    rig.transport.inject(TransportEvent::disconnected({}));
    rig.time.advance(1000);
    rig.transport.inject(TransportEvent::connected());
    rig.transport.sent.clear();
    // The relay came back from an older copy: it holds A only, up to revision 2.
    const SyncRecord a = rig.sealed(kA, 1, engine.syncState().shadow.at(kA).updatedAt,
                                    engine.syncState().shadow.at(kA).orderKey, section(kA, {"alpha"}));
    rig.transport.inject(records({a}, 2, true));
    EXPECT_EQ(engine.syncState().lastServerRev, 0);
    EXPECT_EQ(engine.syncState().maxAcceptedRev, 0);
    // Its revisions name other versions now: no push may name one as its base.
    EXPECT_TRUE(engine.syncState().baseRevs.empty());
    ASSERT_EQ(rig.transport.hellos().size(), 1);
    EXPECT_EQ(rig.transport.hellos()[0].since, 0);
    rig.transport.inject(records({}, 2)); // the rest of the stale answer is read past
    EXPECT_TRUE(rig.transport.pushes().isEmpty());
    rig.transport.inject(records({a}, 2));
    ASSERT_EQ(rig.transport.pushes().size(), 1);
    QStringList resent = opIds(rig.transport.pushes()[0]);
    resent.sort();
    EXPECT_EQ(resent, (QStringList{kB, kC, QStringLiteral("head")}));
    for (const SyncRecordOp &op : rig.transport.pushes()[0].ops)
        EXPECT_EQ(op.baseRev, 0) << op.id.toStdString();
}

TEST(CloudSyncEngine, PagesApplyAsTheyComeRevisionAndPushAtTheEnd)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    CloudSyncEngine &engine = *rig.engine;
    rig.note.replace(QStringLiteral("charlie"), QStringLiteral("charlie local"));
    rig.time.advance(500);
    const QString keyA = engine.syncState().shadow.at(kA).orderKey;
    const QString keyB = engine.syncState().shadow.at(kB).orderKey;
    rig.transport.inject(records({rig.sealed(kA, 5, 9'000'000'000'000, keyA, section(kA, {"alpha remote"}))}, 6, true));
    EXPECT_TRUE(rig.note.contains(QStringLiteral("alpha remote")));
    EXPECT_EQ(engine.syncState().lastServerRev, 0);
    EXPECT_TRUE(rig.transport.pushes().isEmpty());
    rig.transport.inject(records({rig.sealed(kB, 6, 9'000'000'000'001, keyB, section(kB, {"bravo remote"}))}, 6));
    EXPECT_TRUE(rig.note.contains(QStringLiteral("bravo remote")));
    EXPECT_EQ(engine.syncState().lastServerRev, 6);
    ASSERT_EQ(rig.transport.pushes().size(), 1);
    EXPECT_EQ(opIds(rig.transport.pushes()[0]), QStringList{kC});
}

// While a hello answer is coming in, an edit waits: pushed now it could replace a version
// of the relay that this device has not taken in yet. The answer's last page pushes it.
TEST(CloudSyncEngine, PushesWaitForTheOpenHelloAnswer)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    CloudSyncEngine &engine = *rig.engine;
    rig.transport.inject(TransportEvent::connected()); // a new connection says hello
    ASSERT_EQ(rig.transport.hellos().size(), 1);
    rig.note.replace(QStringLiteral("charlie"), QStringLiteral("charlie local"));
    rig.time.advance(20'000); // past the debounce and the cap
    EXPECT_EQ(engine.syncState().outbox.size(), 1);
    EXPECT_TRUE(rig.transport.pushes().isEmpty());
    rig.transport.inject(records({}, engine.syncState().maxAcceptedRev));
    ASSERT_EQ(rig.transport.pushes().size(), 1);
    EXPECT_EQ(opIds(rig.transport.pushes()[0]), QStringList{kC});
}

// A change after a gap is taken in too (a queued edit here must meet it before the relay
// replaces it), and the gap is asked for; the revision stays until the answer.
TEST(CloudSyncEngine, ChangedInOrderAppliesOutOfOrderAsksAgain)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    CloudSyncEngine &engine = *rig.engine;
    const QString keyB = engine.syncState().shadow.at(kB).orderKey;
    rig.transport.inject(changed(0, {}));
    EXPECT_EQ(engine.syncState().lastServerRev, 0);
    rig.transport.inject(changed(0, {rig.sealed(kB, 7, 9'000'000'000'000, keyB, section(kB, {"bravo remote"}))}));
    EXPECT_EQ(engine.syncState().lastServerRev, 7);
    EXPECT_TRUE(rig.note.contains(QStringLiteral("bravo remote")));
    rig.transport.sent.clear();
    rig.transport.inject(changed(9, {rig.sealed(kB, 10, 9'000'000'000'005, keyB, section(kB, {"bravo later"}))}));
    EXPECT_EQ(engine.syncState().lastServerRev, 7);
    EXPECT_TRUE(rig.note.contains(QStringLiteral("bravo later")));
    ASSERT_EQ(rig.transport.hellos().size(), 1);
    EXPECT_EQ(rig.transport.hellos()[0].since, 7);
    EXPECT_TRUE(rig.transport.pushes().isEmpty());
}

TEST(CloudSyncEngine, NothingAppliedLeavesTheRevisionWhereItWas)
{
    for (const char *why : {"no credentials", "unhealthy store"}) {
        SCOPED_TRACE(why);
        Rig rig;
        rig.note = threeSections();
        pairedAndSettled(rig);
        CloudSyncEngine &engine = *rig.engine;
        const QString keyB = engine.syncState().shadow.at(kB).orderKey;
        const SyncRecord b = rig.sealed(kB, 7, 9'000'000'000'000, keyB, section(kB, {"bravo remote"}));
        const auto credentials = rig.credentials;
        if (QString::fromLatin1(why) == "no credentials")
            rig.credentials.reset();
        else
            rig.healthy = false;
        const int writes = rig.writes;
        rig.transport.inject(changed(0, {b}));
        rig.transport.inject(records({b}, 7));
        EXPECT_EQ(engine.syncState().lastServerRev, 0);
        EXPECT_EQ(rig.writes, writes);
        rig.credentials = credentials;
        rig.healthy = true;
        rig.transport.inject(changed(0, {b}));
        EXPECT_EQ(engine.syncState().lastServerRev, 7);
        EXPECT_TRUE(rig.note.contains(QStringLiteral("bravo remote")));
    }
}

TEST(CloudSyncEngine, RelayErrorsShowTheirTextUnsupportedVersionStops)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    CloudSyncEngine &engine = *rig.engine;
    rig.transport.inject(SyncServerMessage{SyncServerMessage::Error{"rate_limited", std::nullopt, std::nullopt}});
    EXPECT_EQ(engine.lastError(), QStringLiteral("rate_limited"));
    rig.transport.inject(SyncServerMessage{SyncServerMessage::Error{"bad_push", QStringLiteral("P"), QStringLiteral("壊れた push")}});
    EXPECT_EQ(engine.lastError(), QStringLiteral("壊れた push"));
    EXPECT_EQ(engine.state(), State::Syncing);
    rig.transport.inject(SyncServerMessage{SyncServerMessage::Error{"unsupported_version", std::nullopt, QStringLiteral("x")}});
    EXPECT_EQ(engine.lastError(), QStringLiteral("アプリの更新が必要です"));
    EXPECT_EQ(engine.state(), State::Error);
    EXPECT_EQ(rig.transport.disconnects, 1);
}

TEST(CloudSyncEngine, DecryptionFailuresAreReportedAndTheRestApplied)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    CloudSyncEngine &engine = *rig.engine;
    const QString keyA = engine.syncState().shadow.at(kA).orderKey;
    const QString keyB = engine.syncState().shadow.at(kB).orderKey;
    SyncRecord badA = rig.sealed(kA, 3, 9'000'000'000'000, keyA, section(kA, {"alpha remote"}));
    badA.updatedAt += 1; // no longer matches what was sealed
    const SyncRecord goodB = rig.sealed(kB, 4, 9'000'000'000'000, keyB, section(kB, {"bravo remote"}));
    rig.transport.inject(changed(0, {badA}));
    EXPECT_EQ(engine.lastError(), QStringLiteral("暗号鍵が一致しません"));
    EXPECT_TRUE(engine.errorStands()) << "a key that opens nothing is no working sync";
    EXPECT_EQ(engine.syncState().lastServerRev, 3);
    EXPECT_FALSE(rig.note.contains(QStringLiteral("alpha remote")));
    rig.transport.inject(changed(3, {badA, goodB}));
    EXPECT_EQ(engine.lastError(), QStringLiteral("サーバ上のデータが改変されている可能性があります"));
    EXPECT_TRUE(engine.errorStands());
    EXPECT_TRUE(rig.note.contains(QStringLiteral("bravo remote")));
    EXPECT_FALSE(rig.note.contains(QStringLiteral("alpha remote")));
}

TEST(CloudSyncEngine, DeletedTwoAuthenticatesWithItsDigitAndIsLive)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    const QString keyB = rig.engine->syncState().shadow.at(kB).orderKey;
    rig.transport.inject(changed(0, {rig.sealed(kB, 5, 9'000'000'000'000, keyB, section(kB, {"bravo two"}), 2)}));
    EXPECT_TRUE(rig.engine->lastError().isEmpty());
    EXPECT_TRUE(rig.note.contains(QStringLiteral("bravo two")));
}

TEST(CloudSyncEngine, OlderRecordsStillSaveAndMoveTheSyncDate)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    CloudSyncEngine &engine = *rig.engine;
    const QString keyA = engine.syncState().shadow.at(kA).orderKey;
    const QString before = rig.note;
    QFile::remove(rig.statePath);
    rig.time.advance(60'000);
    // An older copy of the text held here (an older text of another device in a changed
    // is a version our push replaced unseen, and is merged in: see the test above).
    rig.transport.inject(changed(0, {rig.sealed(kA, 5, 1, keyA, section(kA, {"alpha"}))}));
    EXPECT_EQ(rig.note, before);
    EXPECT_EQ(engine.lastSyncDate(), rig.time.clock.now());
    EXPECT_TRUE(QFile::exists(rig.statePath));
}

// The editor commits its pending edit inside the signal; that edit must be taken in
// before the remote records are weighed, so neither side is lost.
TEST(CloudSyncEngine, EditCommittedInsideWillApplyRemoteIsKept)
{
    Rig rig;
    rig.note = threeSections();
    pairedAndSettled(rig);
    CloudSyncEngine &engine = *rig.engine;
    int posts = 0;
    QObject::connect(&engine, &CloudSyncEngine::willApplyRemote, &engine, [&] {
        ++posts;
        rig.note.replace(QStringLiteral("charlie"), QStringLiteral("charlie pending"));
    }, Qt::DirectConnection);
    const QString keyA = engine.syncState().shadow.at(kA).orderKey;
    rig.transport.inject(changed(0, {rig.sealed(kA, 5, 9'000'000'000'000, keyA, section(kA, {"alpha remote"}))}));
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(rig.note.contains(QStringLiteral("alpha remote")));
    EXPECT_TRUE(rig.note.contains(QStringLiteral("charlie pending")));
    ASSERT_EQ(engine.syncState().outbox.size(), 1);
    EXPECT_EQ(engine.syncState().outbox[0].id, kC);
}

// ---- sealing ---------------------------------------------------------------------------

// Each new note takes a key below the first one, so keys lengthen as the journal ages.
// Twenty years of daily notes must still seal and open; only a key past the bound fails.
TEST(SyncRecordSeal, KeysOfALongKeptJournalStillOpen)
{
    const QByteArray key(32, '\x07');
    QString first = OrderKey::midpoint(std::nullopt, std::nullopt);
    for (int day = 0; day < 20 * 366; ++day)
        first = OrderKey::midpoint(std::nullopt, first);
    ASSERT_LE(first.toUtf8().size(), SyncRecordSeal::kMaxOrderKeyBytes);

    const auto openWithKey = [&](const QString &orderKey) {
        const OutboxEntry entry{QStringLiteral("Ab3dEf9h"), 1, orderKey, false, QStringLiteral("body\n")};
        const auto op = SyncRecordSeal::seal(entry, key, QStringLiteral("dev"));
        EXPECT_TRUE(op);
        const SyncRecord r{op->id, 1, op->updatedAt, op->orderKey, op->deleted, op->deviceId, op->nonce, op->ciphertext};
        return SyncRecordSeal::open(r, key);
    };
    EXPECT_TRUE(std::holds_alternative<DecryptedRecord>(openWithKey(first))) << first.size();
    const auto tooLong = openWithKey(QString(SyncRecordSeal::kMaxOrderKeyBytes + 1, QLatin1Char('V')));
    ASSERT_TRUE(std::holds_alternative<SyncCryptoError>(tooLong));
    EXPECT_EQ(std::get<SyncCryptoError>(tooLong), SyncCryptoError::InvalidInput);
}

// Vectors made once with an independent AES-GCM implementation (python3-cryptography)
// for this exact record format.
TEST(SyncRecordSeal, KnownAnswersAndTamperedFieldsFail)
{
    QByteArray key;
    for (int i = 0; i < 32; ++i)
        key.append(char(i));
    QByteArray nonce;
    for (int i = 0xA0; i < 0xAC; ++i)
        nonce.append(char(i));
    struct Case
    {
        OutboxEntry entry;
        QString ciphertext;
    };
    const QList<Case> cases{
        {{QStringLiteral("Ab3dEf9h"), -1234567890123, QStringLiteral("U5"), false,
          QStringLiteral("<!-- tear-line:2025-03-01T00:00:00Z id:Ab3dEf9h -->\n今日の記録\n")},
         QStringLiteral("2jlRAGW/Z94QSOu6aR/67ECebD2ihG9crVoWtkWbRTviRh3fxkZpfD2vYI1vQ+vZajZ4QoZrkJjW++jfCpgtKF0wN2WhlEQf8Dm47chMFZCd6+ph")},
        {{QStringLiteral("Zz9Yy8Xx"), 9007199254740993, QStringLiteral("a0Zk"), true, QString()},
         QStringLiteral("UJRKV3rPD0v4kYcj2mly1Q==")},
    };
    for (const Case &c : cases) {
        const auto op = SyncRecordSeal::seal(c.entry, key, QStringLiteral("dev"), nonce);
        ASSERT_TRUE(op);
        EXPECT_EQ(op->nonce, QStringLiteral("oKGio6Slpqeoqaqr"));
        EXPECT_EQ(op->ciphertext, c.ciphertext);
        const SyncRecord r{op->id, 1, op->updatedAt, op->orderKey, op->deleted, op->deviceId, op->nonce, op->ciphertext};
        const auto opened = SyncRecordSeal::open(r, key);
        ASSERT_TRUE(std::holds_alternative<DecryptedRecord>(opened));
        EXPECT_EQ(std::get<DecryptedRecord>(opened).plaintext, c.entry.plaintext);
        EXPECT_EQ(std::get<DecryptedRecord>(opened).deleted, c.entry.deleted);

        auto flipBit = [](const QString &b64, int bit) {
            QByteArray raw = QByteArray::fromBase64(b64.toLatin1());
            raw[bit / 8] = char(raw[bit / 8] ^ (1 << (bit % 8)));
            return QString::fromLatin1(raw.toBase64());
        };
        struct Tamper
        {
            const char *name;
            std::function<void(SyncRecord &)> change;
            SyncCryptoError error;
        };
        const QList<Tamper> tampers{
            {"nonce bit", [&](SyncRecord &t) { t.nonce = flipBit(t.nonce, 5); }, SyncCryptoError::AuthenticationFailed},
            {"ciphertext bit", [&](SyncRecord &t) { t.ciphertext = flipBit(t.ciphertext, 3); }, SyncCryptoError::AuthenticationFailed},
            {"id", [](SyncRecord &t) { t.id[0] = QLatin1Char('X'); }, SyncCryptoError::AuthenticationFailed},
            {"updatedAt", [](SyncRecord &t) { t.updatedAt ^= 1; }, SyncCryptoError::AuthenticationFailed},
            {"orderKey", [](SyncRecord &t) { t.orderKey += QLatin1Char('a'); }, SyncCryptoError::AuthenticationFailed},
            {"deleted", [](SyncRecord &t) { t.deleted = t.deleted ? 0 : 1; }, SyncCryptoError::AuthenticationFailed},
            {"short nonce", [](SyncRecord &t) { t.nonce = QStringLiteral("AAAA"); }, SyncCryptoError::AuthenticationFailed},
            {"not base64", [](SyncRecord &t) { t.ciphertext = QStringLiteral("a-b_"); }, SyncCryptoError::InvalidInput},
            {"shorter than tag", [](SyncRecord &t) { t.ciphertext = QStringLiteral("AAAA"); }, SyncCryptoError::InvalidInput},
            {"bar in id", [](SyncRecord &t) { t.id += QStringLiteral("|0"); }, SyncCryptoError::InvalidInput},
            {"newline in key", [](SyncRecord &t) { t.orderKey += QLatin1Char('\n'); }, SyncCryptoError::InvalidInput},
        };
        for (const Tamper &t : tampers) {
            SyncRecord changedRecord = r;
            t.change(changedRecord);
            const auto result = SyncRecordSeal::open(changedRecord, key);
            ASSERT_TRUE(std::holds_alternative<SyncCryptoError>(result)) << t.name;
            EXPECT_EQ(std::get<SyncCryptoError>(result), t.error) << t.name;
        }
    }
    EXPECT_FALSE(SyncRecordSeal::seal(cases[0].entry, key.left(16), QStringLiteral("dev")));
}
