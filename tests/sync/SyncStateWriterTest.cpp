// The engine's state file is written on a writer of its own. What may lag on disk and what
// must wait for it: an edit reaches the relay only once a state file holding it is on
// disk; states handed in during a write give way to the newest; stopping, discarding and
// ending the engine wait for the writer; a failed write is tried again.
#include "EngineTestSupport.h"
#include "SyncTestSupport.h"

#include "foundation/AtomicFile.h"
#include "foundation/ManualBackgroundRunner.h"
#include "model/NoteWriteWatch.h"
#include "support/TestSupport.h"
#include "sync/SyncStateFile.h"
#include "sync/SyncStateWriter.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace EngineTest;
using SyncTest::section;

namespace {

const QString kA = QStringLiteral("SecAaaa1");
const QString kB = QStringLiteral("SecBbbb2");
const QString kC = QStringLiteral("SecCccc3");

QString threeSections()
{
    return QStringLiteral("head line\n") + section(kA, {"alpha"}) + section(kB, {"bravo"}) + section(kC, {"charlie"});
}

std::optional<SyncState> stateOnDisk(const Rig &rig)
{
    return SyncStateFile::read(rig.statePath, 0).state;
}

QStringList opIds(const SyncClientMessage::Push &push)
{
    QStringList ids;
    for (const SyncRecordOp &op : push.ops)
        ids.append(op.id);
    return ids;
}

// The rig's note as a store with a writer thread keeps it: every write of the engine is
// handed over and lands, or fails, when the test says; the poll reads what landed.
struct HeldNote
{
    std::shared_ptr<NoteWriteWatch> watch = std::make_shared<NoteWriteWatch>();
    quint64 version = 0;
    QString stored;

    void wire(Rig &rig)
    {
        stored = rig.note;
        rig.afterWrite = [this](const QString &) { watch->handedOver(1, ++version); };
        rig.noteOnDisk = [this] { return NoteOnDisk(watch, 1, version); };
        rig.readStoredContent = [this] { return stored; };
    }
    void land(const Rig &rig, bool ok)
    {
        watch->finished(1, version, ok);
        if (ok)
            stored = rig.note;
    }
};

class SyncStateWriting : public ::testing::Test
{
protected:
    SyncStateWriting()
    {
        rig.makeStateRunner = [this] {
            auto writer = std::make_unique<HoldableRunner>();
            this->writer = writer.get();
            return writer;
        };
        rig.note = threeSections();
    }
    void TearDown() override { AtomicFile::setFaultInjector(nullptr); }

    // Sync enabled on the note, the whole note pushed to an empty relay and accepted.
    void pairAndSettle()
    {
        CloudSyncEngine &engine = rig.make();
        ASSERT_TRUE(engine.enable(QStringLiteral("ws://127.0.0.1:1/v1/sync")));
        rig.transport.inject(TransportEvent::connected());
        rig.transport.inject(SyncServerMessage{SyncServerMessage::Records{{}, 0, false}});
        ASSERT_EQ(rig.transport.pushes().size(), 1);
        const SyncClientMessage::Push push = rig.transport.pushes().last();
        SyncServerMessage::PushResult result{push.pushId, {}, {}};
        qint64 rev = 1;
        for (const SyncRecordOp &op : push.ops)
            result.accepted.append(SyncAccepted{op.id, rev++});
        rig.transport.inject(SyncServerMessage{result});
        ASSERT_TRUE(engine.syncState().outbox.isEmpty());
        rig.transport.sent.clear();
    }

    // Section `id` as another device wrote it, one line, fanned out by the relay.
    void changeFromAnotherDevice(const QString &id, const char *line)
    {
        const SyncState &state = rig.engine->syncState();
        rig.transport.inject(SyncServerMessage{SyncServerMessage::Changed{
            state.lastServerRev, {rig.sealed(id, 4, 9'000'000'000'000, state.shadow.at(id).orderKey, section(id, {line}))}}});
    }

    Rig rig;
    HoldableRunner *writer = nullptr; // the writer of the engine built last
};

} // namespace

TEST_F(SyncStateWriting, AnEditIsPushedOnlyOnceAStateHoldingItIsOnDisk)
{
    pairAndSettle();
    CloudSyncEngine &engine = *rig.engine;
    const std::optional<SyncState> before = stateOnDisk(rig);
    writer->holding = true;

    rig.note.replace(QStringLiteral("bravo"), QStringLiteral("bravo two"));
    rig.time.advance(500); // the poll queues the edit; its state goes to the writer
    ASSERT_EQ(engine.syncState().outbox.size(), 1);
    EXPECT_TRUE(writer->holdsRun());
    EXPECT_EQ(stateOnDisk(rig), before) << "nothing written on the window's thread";

    rig.time.advance(20'000); // past the debounce and the cap
    EXPECT_TRUE(rig.transport.pushes().isEmpty()) << "an edit a crash would forget went out";

    writer->complete();
    EXPECT_EQ(stateOnDisk(rig), engine.syncState());
    ASSERT_EQ(rig.transport.pushes().size(), 1) << "the write that lands the edit pushes it";
    EXPECT_EQ(opIds(rig.transport.pushes()[0]), QStringList{kB});
}

// What is taken in from the relay may lag on disk (a crash makes the device fetch it
// again): a state still being written that queues nothing new holds no push back.
TEST_F(SyncStateWriting, APushWaitsOnlyForTheStateThatQueuedIt)
{
    pairAndSettle();
    CloudSyncEngine &engine = *rig.engine;
    rig.note.replace(QStringLiteral("bravo"), QStringLiteral("bravo two"));
    rig.time.advance(500); // queued and written at once
    ASSERT_EQ(stateOnDisk(rig), engine.syncState());

    writer->holding = true;
    changeFromAnotherDevice(kC, "charlie remote");
    ASSERT_TRUE(rig.note.contains(QStringLiteral("charlie remote")));
    EXPECT_TRUE(writer->holdsRun()) << "the state that took it in is being written";

    rig.time.advance(2000);
    ASSERT_EQ(rig.transport.pushes().size(), 1) << "a state that queued nothing new held the push back";
    EXPECT_EQ(opIds(rig.transport.pushes()[0]), QStringList{kB});
    writer->completeAll();
    EXPECT_EQ(stateOnDisk(rig), engine.syncState());
}

TEST_F(SyncStateWriting, ABurstOfStatesWritesTheFirstAndTheNewest)
{
    pairAndSettle();
    CloudSyncEngine &engine = *rig.engine;
    writer->holding = true;
    const int startedBefore = writer->started;
    for (const char *text : {"bravo 1", "bravo 2", "bravo 3", "bravo 4"}) {
        rig.note.replace(QRegularExpression(QStringLiteral("bravo( \\d)?")), QString::fromUtf8(text));
        rig.time.advance(500);
    }
    EXPECT_EQ(writer->started - startedBefore, 1) << "one write under way, the newest waiting";
    writer->complete(); // the first lands; the newest starts
    EXPECT_EQ(writer->started - startedBefore, 2);
    EXPECT_NE(stateOnDisk(rig), engine.syncState());
    writer->completeAll();
    EXPECT_FALSE(writer->overlapped);
    EXPECT_EQ(writer->started - startedBefore, 2) << "the states in between were never written";
    ASSERT_EQ(stateOnDisk(rig), engine.syncState());
    EXPECT_EQ(stateOnDisk(rig)->outbox.value(0).plaintext, section(kB, {"bravo 4"}));
}

TEST_F(SyncStateWriting, StopDiscardAndTheEndOfTheEngineWaitForTheWriter)
{
    pairAndSettle();
    CloudSyncEngine &engine = *rig.engine;
    writer->holding = true;

    rig.note.replace(QStringLiteral("bravo"), QStringLiteral("bravo two"));
    rig.time.advance(500);
    rig.note.replace(QStringLiteral("charlie"), QStringLiteral("charlie two"));
    rig.time.advance(500);
    ASSERT_TRUE(writer->holdsRun());
    engine.stop();
    EXPECT_FALSE(writer->holdsRun());
    EXPECT_EQ(stateOnDisk(rig), engine.syncState()) << "stop() left an older state on disk";
    EXPECT_EQ(engine.syncState().outbox.size(), 2);

    // Taken in while stopped (the attachment migration does so), then discarded: the
    // discarded state must not land after the empty one.
    engine.noteContentDidChange(rig.note + section(QStringLiteral("SecDddd4"), {"delta"}));
    ASSERT_TRUE(writer->holdsRun());
    engine.resetStateForJoin();
    EXPECT_FALSE(writer->holdsRun());
    EXPECT_EQ(stateOnDisk(rig), SyncState::empty());

    // The end of the engine (quitting the application) writes what it holds.
    engine.noteContentDidChange(rig.note + QStringLiteral("a last line\n"));
    ASSERT_TRUE(writer->holdsRun());
    const SyncState last = engine.syncState();
    rig.engine.reset();
    EXPECT_EQ(stateOnDisk(rig), last);
}

// A failed write is logged and leaves the edit queued and unsent; the push goes out with
// the first write that lands it.
TEST_F(SyncStateWriting, AFailedWriteHoldsThePushAndIsTriedAgain)
{
    pairAndSettle();
    CloudSyncEngine &engine = *rig.engine;
    const std::optional<SyncState> before = stateOnDisk(rig);
    int renames = 0;
    AtomicFile::setFaultInjector([&renames](AtomicFile::Step step) {
        if (step != AtomicFile::Step::Rename)
            return true;
        ++renames;
        return false;
    });

    rig.note.replace(QStringLiteral("bravo"), QStringLiteral("bravo two"));
    rig.time.advance(500);
    EXPECT_EQ(renames, 1);
    rig.time.advance(2000); // the push tries the write again first
    EXPECT_EQ(renames, 2);
    EXPECT_TRUE(rig.transport.pushes().isEmpty());
    EXPECT_EQ(stateOnDisk(rig), before);
    EXPECT_EQ(engine.syncState().outbox.size(), 1);

    AtomicFile::setFaultInjector(nullptr);
    rig.note.replace(QStringLiteral("charlie"), QStringLiteral("charlie two"));
    rig.time.advance(500);
    EXPECT_EQ(stateOnDisk(rig), engine.syncState());
    ASSERT_EQ(rig.transport.pushes().size(), 1);
    QStringList ids = opIds(rig.transport.pushes()[0]);
    ids.sort();
    EXPECT_EQ(ids, (QStringList{kB, kC}));
}

// A remote change is written into the note on the note's own writer; the state that took
// it in must not land before it: after a crash, a state ahead of its note would take the
// missing lines for the user's deletion and send it. While the note is on its way the poll
// leaves the older stored note alone, a failed note write keeps the state off the disk, and
// the engine's end writes that state once the note has landed after all.
TEST_F(SyncStateWriting, ARemoteChangeIsOnDiskBeforeTheStateThatTookItIn)
{
    HeldNote held;
    held.wire(rig);
    pairAndSettle();
    CloudSyncEngine &engine = *rig.engine;
    const std::optional<SyncState> before = stateOnDisk(rig);
    writer->holding = true;

    changeFromAnotherDevice(kB, "bravo remote");
    ASSERT_TRUE(rig.note.contains(QStringLiteral("bravo remote")));
    ASSERT_TRUE(writer->holdsRun());
    const SyncState tookItIn = engine.syncState();

    rig.time.advance(500); // polls while the note is on its way
    EXPECT_EQ(engine.syncState(), tookItIn) << "the older stored note was taken in";
    EXPECT_TRUE(engine.syncState().outbox.isEmpty());

    held.land(rig, false); // the note's write failed
    writer->completeAll();
    EXPECT_EQ(stateOnDisk(rig), before) << "the state landed ahead of its note";

    held.watch->handedOver(1, held.version); // the store hands the note over again
    held.land(rig, true);
    rig.time.advance(500);
    EXPECT_TRUE(engine.syncState().outbox.isEmpty());
    rig.engine.reset();
    EXPECT_EQ(stateOnDisk(rig), tookItIn);
}

// Joining a space the relay already holds merges its sections into the note: the state
// that holds the merge waits for the merged note too.
TEST_F(SyncStateWriting, AJoinsMergeIsOnDiskBeforeTheStateThatHoldsIt)
{
    rig.note = QStringLiteral("local head\n") + section(QStringLiteral("LocLoc01"), {"mine"});
    HeldNote held;
    held.wire(rig);
    CloudSyncEngine &engine = rig.make();
    writer->holding = true;
    engine.start();
    rig.transport.inject(TransportEvent::connected());
    rig.transport.inject(SyncServerMessage{SyncServerMessage::Records{
        {rig.sealed(kB, 2, 101, "V", section(kB, {"bravo"}))}, 2, false}});
    ASSERT_FALSE(engine.isPairing());
    ASSERT_TRUE(rig.note.contains(QStringLiteral("bravo")));
    const SyncState merged = engine.syncState();
    ASSERT_TRUE(merged.shadow.contains(kB));

    held.land(rig, false); // the merged note's write failed
    writer->completeAll();
    const std::optional<SyncState> landed = stateOnDisk(rig);
    EXPECT_FALSE(landed && landed->shadow.contains(kB)) << "the state landed ahead of its note";

    held.watch->handedOver(1, held.version); // the store hands the note over again
    held.land(rig, true);
    rig.engine.reset();
    const std::optional<SyncState> atTheEnd = stateOnDisk(rig);
    ASSERT_TRUE(atTheEnd);
    EXPECT_TRUE(atTheEnd->shadow.contains(kB));
}

// The writer waits for the note on its own thread: handing a state in never waits, and the
// state lands once its note did.
TEST(SyncStateWriter, WaitsForTheNoteOnItsOwnThread)
{
    const QString path = TestSupport::freshDir(QStringLiteral("state-writer")) + QStringLiteral("/state.json");
    auto watch = std::make_shared<NoteWriteWatch>();
    SyncStateWriter writer(path, BackgroundRunner::create(QStringLiteral("test-state-writes")));
    SyncState state;
    state.lastServerRev = 7;

    watch->handedOver(1, 3);
    const quint64 number = writer.save(state, NoteOnDisk(watch, 1, 3)); // returns while the note is on its way
    EXPECT_FALSE(writer.isIdle());
    EXPECT_FALSE(QFile::exists(path));
    watch->finished(1, 3, true);
    writer.finish();
    EXPECT_EQ(writer.savedNumber(), number);
    EXPECT_EQ(SyncStateFile::read(path, 0).state, state);

    // A note whose write failed keeps its state off the disk; a later write of the note
    // lets the next state land.
    state.lastServerRev = 8;
    watch->handedOver(1, 4);
    writer.save(state, NoteOnDisk(watch, 1, 4));
    watch->finished(1, 4, false);
    writer.finish();
    EXPECT_EQ(writer.savedNumber(), number);
    EXPECT_EQ(SyncStateFile::read(path, 0).state->lastServerRev, 7);
    watch->handedOver(1, 4);
    watch->finished(1, 4, true);
    const quint64 again = writer.save(state, NoteOnDisk(watch, 1, 4));
    writer.finish();
    EXPECT_EQ(writer.savedNumber(), again);
    EXPECT_EQ(SyncStateFile::read(path, 0).state->lastServerRev, 8);
}
