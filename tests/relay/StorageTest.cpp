// The rules of the relay's storage, checked against both stores: the SQLite file and a
// PostgreSQL database in a private cluster.
#include "PostgresCluster.h"
#include "TestSupport.h"

#include "core/PostgresStorage.h"
#include "core/SqliteStorage.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>
#include <sqlite3.h>
#include <thread>

namespace narvelo::relay::test {
namespace {

// Builds an op from the mac with order key "a0", no base revision and fixed Base64 nonce and
// ciphertext of 16 and 28 characters, so ops made here differ only in id, stamp and deleted.
RecordOp op(const std::string& id, std::int64_t updatedAt, int deleted = 0)
{
    return RecordOp{id, updatedAt, "a0", deleted, "mac", "AAECAwQFBgcICQoL", "c2VjdGlvbiBib2R5IGFuZCB0YWc=", std::nullopt};
}

// Opens the file read-only on a connection of its own and returns the first column of the first
// row as text; an empty string stands both for a failed prepare and for a query with no rows.
std::string sqliteText(const std::filesystem::path& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    // Finalize and close run on every path; SQLite treats a null statement or handle as a no-op,
    // so a failed prepare needs no branch of its own.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// The store a test instance runs against; the instantiation at the end runs every test once per
// value.
enum class Backend { Sqlite, Postgres };

// Each test gets its own store, a file in a new temporary folder or a new database in the shared
// cluster, so revisions and row counts start from zero in every test.
class StorageTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::Postgres) {
            // The cluster is shared by all tests; a null pointer skips the PostgreSQL instance
            // with the reason instead of failing it.
            m_cluster = PostgresCluster::get();
            if (!m_cluster)
                GTEST_SKIP() << "no PostgreSQL here: " << PostgresCluster::whyNot();
            m_url = m_cluster->createDatabase();
        }
    }

    // A storage over the test's database; several may be open at once, as several
    // relay instances would hold them.
    std::unique_ptr<Storage> open()
    {
        if (GetParam() == Backend::Postgres)
            return std::make_unique<PostgresStorage>(m_url);
        return std::make_unique<SqliteStorage>(m_file);
    }

    // One value read with a connection of its own, as another process would.
    std::string queryText(const std::string& sql)
    {
        return GetParam() == Backend::Postgres ? m_cluster->queryText(m_url, sql) : sqliteText(m_file, sql);
    }

    // Runs a statement whose result is not needed on a separate connection; on PostgreSQL the text
    // queryText returns is dropped.
    void execute(const std::string& sql)
    {
        if (GetParam() == Backend::Postgres) {
            m_cluster->queryText(m_url, sql);
            return;
        }
        sqlite3* db = nullptr;
        sqlite3_open(m_file.c_str(), &db);
        // A failing statement stops the test here, since later checks would read an unchanged
        // database.
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    TempDir m_dir;
    // Members are built in declaration order, so m_dir exists before this path is taken from it;
    // moving m_file above m_dir would break that.
    std::filesystem::path m_file = m_dir / "relay.sqlite";
    PostgresCluster* m_cluster = nullptr;
    std::string m_url;
    // Derived from the seed alone, so this id is the same in every test and every fresh database.
    const std::string user = makeCredentials("alice").userId;
};

TEST_P(StorageTest, SchemaIsCreatedWithItsVersionAndAnotherVersionIsRefused)
{
    { auto storage = open(); }
    { auto again = open(); }  // a second start finds the schema in place
    // Each store has its own schema version constant, so the expected row is chosen by backend.
    const int version = GetParam() == Backend::Sqlite ? SqliteStorage::schemaVersion : PostgresStorage::schemaVersion;
    EXPECT_EQ(queryText("SELECT value FROM meta WHERE key = 'schema_version'"), std::to_string(version));
    // Writing the next number into meta makes the stored schema look newer than this build, which
    // open must refuse.
    execute("UPDATE meta SET value = '" + std::to_string(version + 1) + "' WHERE key = 'schema_version'");
    EXPECT_THROW(open(), StorageError) << "written by a newer relay";
}

TEST_P(StorageTest, SpacesAndDevicesAppearOnFirstSight)
{
    auto storage = open();
    // A space nobody has written to reports revision 0.
    EXPECT_EQ(storage->latestRev(user), 0);
    storage->touchDevice(user, "mac", 1000);
    // The second touch moves only last_seen; first_seen keeps 1000, and the concatenated query
    // checks both in one value.
    storage->touchDevice(user, "mac", 2000);
    // Exactly one space row exists afterwards, so neither latestRev nor the repeated touch makes a
    // second.
    EXPECT_EQ(queryText("SELECT count(*) FROM spaces"), "1");
    EXPECT_EQ(queryText("SELECT first_seen || ' ' || last_seen FROM devices"), "1000 2000");
}

TEST_P(StorageTest, ABatchOfPushesIsAllOrNothing)
{
    auto storage = open();
    const std::string other = makeCredentials("bob").userId;
    const PushRequest good{user, {op("a", 1), op("b", 2)}};
    const PushRequest broken{other, {op("c", 1), op("d", 1, 7)}};  // deleted 7 breaks the table's rule
    // The batch fails as a whole: bob's bad op also undoes alice's valid push ahead of it in the
    // same call, leaving no revisions and no records anywhere.
    EXPECT_THROW(storage->applyPushes(std::vector{good, broken}, 0), StorageError);
    EXPECT_EQ(storage->latestRev(user), 0);
    EXPECT_EQ(storage->latestRev(other), 0);
    EXPECT_EQ(queryText("SELECT count(*) FROM records"), "0");

    // Two identical requests in one batch run in order: the first takes revisions 1 and 2, the
    // second starts from prevRev 2 and finds each op already stored.
    const std::vector<PushOutcome> outcomes = storage->applyPushes(std::vector{good, good}, 0);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].prevRev, 0);
    EXPECT_EQ(outcomes[0].accepted.size(), 2u);
    EXPECT_EQ(outcomes[1].prevRev, 2);
    EXPECT_EQ(outcomes[1].ops[0].kind, OpOutcome::Kind::Repeated) << "the second push sees the first";
    EXPECT_EQ(queryText("SELECT latest_rev FROM spaces"), "2");
    // Worked size: per record, id 1 + order key "a0" 2 + device "mac" 3 + nonce 16 + ciphertext 28
    // characters is 50, so 100 for a and b; the repeated push adds nothing.
    EXPECT_EQ(queryText("SELECT record_bytes FROM spaces"), std::to_string(2 * (1 + 2 + 3 + 16 + 28)));
}

TEST_P(StorageTest, OlderOrEqualStampsAreRejectedWithTheStoredVersion)
{
    auto storage = open();
    // Revision 1: a at stamp 5 from the mac.
    storage->applyPushes(std::vector{PushRequest{user, {op("a", 5)}}}, 0);
    RecordOp fromPhone = op("a", 5);
    fromPhone.deviceId = "phone";
    // Three ops on one id, decided in order against what is stored: an equal stamp from another
    // device loses, an older stamp loses, stamp 6 wins as revision 2.
    const auto outcomes = storage->applyPushes(std::vector{PushRequest{user, {fromPhone, op("a", 4), op("a", 6)}}}, 0);
    ASSERT_EQ(outcomes[0].ops.size(), 3u);
    EXPECT_EQ(outcomes[0].ops[0].kind, OpOutcome::Kind::Rejected);
    // A rejected op reports the revision and stamp of the version that beat it, here rev 1 at
    // stamp 5.
    EXPECT_EQ(outcomes[0].ops[0].rev, 1);
    EXPECT_EQ(outcomes[0].ops[0].updatedAt, 5);
    EXPECT_EQ(outcomes[0].ops[1].kind, OpOutcome::Kind::Rejected);
    EXPECT_EQ(outcomes[0].ops[2].kind, OpOutcome::Kind::Accepted);
    EXPECT_EQ(outcomes[0].ops[2].rev, 2);
    // Both losses were against rev 1, so the answer carries that record once, not once per op.
    EXPECT_EQ(outcomes[0].rejected, std::vector{withRevision(op("a", 5), 1)}) << "once for two losing ops";
    // Only the latest version of each id is read back: rev 2 at stamp 6 replaced rev 1.
    EXPECT_EQ(storage->readRecords(user, 0, 10, 10, 1 << 20).records, std::vector{withRevision(op("a", 6), 2)});
}

// An op that names the revision it was made from is refused when another device wrote the
// record since; without a base, today's rule of the newer stamp holds.
TEST_P(StorageTest, ABaseRevisionPassedByAnotherDeviceRefusesTheOp)
{
    auto storage = open();
    // An op on id a from a chosen device, stamp and base revision; nullopt means the op names no
    // base.
    auto from = [](std::string device, std::int64_t updatedAt, std::optional<std::int64_t> baseRev) {
        RecordOp result = op("a", updatedAt);
        result.deviceId = std::move(device);
        result.baseRev = baseRev;
        return result;
    };
    // Read together, the rows show that a base older than the stored revision is refused only when
    // the version written since came from another device (the phone's own case is accepted), and
    // that a current base still needs a newer stamp, as the stamp 6 against 6 row shows.
    struct Case {
        const char* what;
        RecordOp pushed;
        OpOutcome::Kind kind;
    };
    // Before each case: rev 1 by the mac at stamp 5, then rev 2 by the phone at stamp 6.
    const Case cases[] = {
        {"base current", from("mac", 7, 2), OpOutcome::Kind::Accepted},
        {"base stale, another device wrote", from("mac", 100, 1), OpOutcome::Kind::Rejected},
        {"never held it, another device wrote", from("mac", 100, 0), OpOutcome::Kind::Rejected},
        {"no base, newer stamp", from("mac", 100, std::nullopt), OpOutcome::Kind::Accepted},
        {"no base, older stamp", from("mac", 6, std::nullopt), OpOutcome::Kind::Rejected},
        {"own earlier version", from("phone", 100, 1), OpOutcome::Kind::Accepted},
        {"own version re-sent", from("phone", 6, 1), OpOutcome::Kind::Repeated},
        {"base current, older stamp", from("mac", 6, 2), OpOutcome::Kind::Rejected},
    };
    int space = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh space per case, so every case meets the same two revisions and an accepted op
        // always becomes rev 3.
        const std::string userId = makeCredentials("space" + std::to_string(space++)).userId;
        // Setup: rev 1 by the mac at stamp 5, then rev 2 by the phone at stamp 6, made from rev 1.
        storage->applyPushes(std::vector{PushRequest{userId, {from("mac", 5, std::nullopt)}}}, 0);
        storage->applyPushes(std::vector{PushRequest{userId, {from("phone", 6, 1)}}}, 0);
        const PushOutcome outcome = storage->applyPushes(std::vector{PushRequest{userId, {c.pushed}}}, 0)[0];
        ASSERT_EQ(outcome.ops.size(), 1u);
        EXPECT_EQ(outcome.ops[0].kind, c.kind);
        const std::vector<StoredRecord> stored = storage->readRecords(userId, 0, 10, 10, 1 << 20).records;
        ASSERT_EQ(stored.size(), 1u);
        // On acceptance the pushed op is stored whole at rev 3; on Rejected or Repeated the
        // phone's rev 2 stays.
        if (c.kind == OpOutcome::Kind::Accepted) {
            EXPECT_EQ(outcome.ops[0].rev, 3);
            EXPECT_EQ(stored[0], withRevision(c.pushed, 3));
        } else {
            EXPECT_EQ(stored[0], withRevision(from("phone", 6, 1), 2)) << "the current version stays";
        }
        // Only rejections are checked for carrying the current record back.
        if (c.kind == OpOutcome::Kind::Rejected) {
            EXPECT_EQ(outcome.rejected, stored) << "answered with the current record";
        }
    }

    // A record that does not exist yet is taken whatever base the op names.
    const PushOutcome fresh = storage->applyPushes(std::vector{PushRequest{user, {from("mac", 1, 0)}}}, 0)[0];
    // Id a was never pushed into alice's space in this test, so base 0 causes no refusal.
    EXPECT_EQ(fresh.ops[0].kind, OpOutcome::Kind::Accepted);
}

// The current records of rejected ops: once per id, in the order the push first names
// them, as current at the id's last rejection; an op accepted earlier in the same push
// and then beaten is answered with the version that beat it.
TEST_P(StorageTest, RejectedOpsCarryEachCurrentRecordOnceAsOfTheLastRejection)
{
    auto storage = open();
    // Seed: a at stamp 10 is rev 1, b at stamp 10 is rev 2.
    storage->applyPushes(std::vector{PushRequest{user, {op("a", 10), op("b", 10)}}}, 0);
    // Trace: b@1, a@1 and b@2 lose to the seed; a@20 wins as rev 3; a@3 loses to rev 3; a@30 wins
    // as rev 4; a@4 loses to rev 4; b@3 loses to rev 2.
    const auto outcomes = storage->applyPushes(
        std::vector{PushRequest{user, {op("b", 1), op("a", 1), op("b", 2), op("a", 20), op("a", 3), op("a", 30),
                                       op("a", 4), op("b", 3)}}},
        0);
    const PushOutcome& outcome = outcomes[0];
    ASSERT_EQ(outcome.ops.size(), 8u);
    EXPECT_EQ(outcome.ops[4].kind, OpOutcome::Kind::Rejected);
    EXPECT_EQ(outcome.ops[4].rev, 3) << "beaten by the op accepted just before it";
    EXPECT_EQ(outcome.ops[6].rev, 4);
    // b is named first, at op 0, so it leads; a is answered as of its last rejection at op 6, rev
    // 4 at stamp 30, not the rev 1 that first beat it.
    EXPECT_EQ(outcome.rejected, (std::vector{withRevision(op("b", 10), 2), withRevision(op("a", 30), 4)}));
    EXPECT_EQ(outcome.accepted.size(), 2u);
}

TEST_P(StorageTest, RejectedRecordsStopAtTheRequestsByteCapButNeverAtNone)
{
    auto storage = open();
    std::vector<RecordOp> seed;
    // Four records with 1000-character ciphertexts, revs 1 to 4, so a few of them fill a byte cap.
    for (int i = 0; i < 4; ++i) {
        RecordOp large = op("r" + std::to_string(i), 100);
        large.ciphertext = std::string(1000, 'A');
        seed.push_back(large);
    }
    storage->applyPushes(std::vector{PushRequest{user, seed}}, 0);
    // The seeded records differ only in a digit of the id and of the revision, so one serves as
    // the size of each.
    const std::size_t one = approximateWireSize(withRevision(seed[0], 1));

    struct Case {
        std::size_t cap;
        std::size_t answered;
    };
    // Traced: answers are added until their total reaches the cap, the record that reaches or
    // crosses it included; cap one gives 1, one + 1 gives 2 since one is still short of it, 3 *
    // one gives 3, and caps 0 and 1 still give the first record.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{one, 1}, Case{one + 1, 2}, Case{3 * one, 3}, Case{SIZE_MAX, 4}}) {
        // Four ids lose, r0 twice, and the cap is the request's third field; stale pushes change
        // nothing, so every case meets the same four records.
        PushRequest stale{user, {op("r0", 1), op("r1", 1), op("r2", 1), op("r3", 1), op("r0", 2)}, c.cap};
        const PushOutcome outcome = storage->applyPushes(std::vector{stale}, 0)[0];
        ASSERT_EQ(outcome.rejected.size(), c.answered) << "cap " << c.cap;
        for (std::size_t i = 0; i < c.answered; ++i)
            EXPECT_EQ(outcome.rejected[i], withRevision(seed[i], static_cast<std::int64_t>(i) + 1));
        for (const OpOutcome& result : outcome.ops)
            EXPECT_EQ(result.kind, OpOutcome::Kind::Rejected) << "every op is decided, answered or not";
    }
}

// The space's size follows replacements without the old record being read whole.
TEST_P(StorageTest, ReplacingARecordCountsTheSpaceSizeAnew)
{
    auto storage = open();
    RecordOp large = op("a", 1);
    // a starts with a 5000-character ciphertext.
    large.ciphertext = std::string(5000, 'A');
    storage->applyPushes(std::vector{PushRequest{user, {large, op("b", 1)}}}, 0);
    storage->applyPushes(std::vector{PushRequest{user, {op("a", 2)}}}, 0);
    // After a is replaced by an ordinary op the total is back to 2 × 50: the 5000 characters were
    // taken out, not only the new length added.
    EXPECT_EQ(queryText("SELECT record_bytes FROM spaces"), std::to_string(2 * (1 + 2 + 3 + 16 + 28)));
}

// Ids and order keys are any text the app writes: quotes, backslashes, commas, braces,
// the word NULL and Japanese come back byte for byte, in a push, its answer and a read.
TEST_P(StorageTest, AwkwardTextIsStoredByteForByte)
{
    auto storage = open();
    std::vector<RecordOp> ops;
    for (const std::string id : {"a\"b", "c\\d", "e,f", "{g}", "NULL", " h ", "日記"}) {
        RecordOp item = op(id, 5);
        // The order key repeats the id followed by the same special characters, so both columns
        // are checked.
        item.orderKey = id + "\"\\,{} NULL あ";
        ops.push_back(item);
    }
    const PushOutcome first = storage->applyPushes(std::vector{PushRequest{user, ops}}, 0)[0];
    ASSERT_EQ(first.accepted.size(), ops.size());
    std::vector<StoredRecord> expected;
    for (std::size_t i = 0; i < ops.size(); ++i)
        expected.push_back(withRevision(ops[i], static_cast<std::int64_t>(i) + 1));
    EXPECT_EQ(storage->readRecords(user, 0, 100, 100, 1 << 20).records, expected);

    std::vector<RecordOp> stale = ops;
    for (RecordOp& item : stale)
        item.updatedAt = 1;
    const PushOutcome second = storage->applyPushes(std::vector{PushRequest{user, stale}}, 0)[0];
    EXPECT_EQ(second.rejected, expected);
}

TEST_P(StorageTest, ReadRecordsStopsAtCountOrSizeAndSaysWhetherMoreRemain)
{
    auto storage = open();
    std::vector<RecordOp> ops;
    for (int i = 0; i < 5; ++i)
        ops.push_back(op("r" + std::to_string(i), i));
    storage->applyPushes(std::vector{PushRequest{user, ops}}, 0);

    // The arguments read as after, up to, max records, max bytes: after 0 with a limit of two
    // gives revs 1 and 2 with more left.
    RecordPage page = storage->readRecords(user, 0, 5, 2, 1 << 20);
    ASSERT_EQ(page.records.size(), 2u);
    EXPECT_TRUE(page.more);
    // After is exclusive and up to inclusive: after 3 up to 5 gives revs 4 and 5, and nothing
    // remains up to 5.
    page = storage->readRecords(user, 3, 5, 2, 1 << 20);
    ASSERT_EQ(page.records.size(), 2u);
    EXPECT_EQ(page.records[1].rev, 5);
    EXPECT_FALSE(page.more) << "exactly the last two";
    page = storage->readRecords(user, 0, 3, 10, 1 << 20);
    EXPECT_EQ(page.records.size(), 3u) << "never past the upper revision";
    EXPECT_FALSE(page.more);
    // A one-byte limit still returns the first record, and more says the rest is pending.
    page = storage->readRecords(user, 0, 5, 10, 1);
    ASSERT_EQ(page.records.size(), 1u) << "one record even when it alone exceeds the size";
    EXPECT_TRUE(page.more);
    EXPECT_EQ(page.records[0], withRevision(ops[0], 1));
}

// The catch-up read of many spaces at once: each range as readRecords reads it, with one
// size for all of them.
TEST_P(StorageTest, ReadChangesReadsSeveralSpacesWithinOneSize)
{
    auto storage = open();
    const std::string bob = makeCredentials("bob").userId;
    const std::string carol = makeCredentials("carol").userId;
    std::vector<RecordOp> ops;
    for (int i = 0; i < 5; ++i)
        ops.push_back(op("r" + std::to_string(i), i + 1));
    // One batch fills two spaces; revisions count per space, so alice gets 1 to 5 and carol 1 to
    // 3, while bob stays empty.
    storage->applyPushes(std::vector{PushRequest{user, ops}, PushRequest{carol, {ops[0], ops[1], ops[2]}}}, 0);
    // One record's size, used to place the shared byte limit between records.
    const std::size_t size = approximateWireSize(withRevision(ops[0], 1));
    auto revs = [](const RecordPage& page) {
        std::vector<std::int64_t> out;
        for (const StoredRecord& record : page.records)
            out.push_back(record.rev);
        return out;
    };

    struct Case {
        const char* name;
        std::int64_t userAfter, userUpTo;
        std::size_t maxRecords, maxBytes;
        std::vector<std::int64_t> userRevs;
        bool userMore;
        std::vector<std::int64_t> carolRevs;
        bool carolMore;
    };
    // The largest int64 serves as an open upper bound.
    const std::int64_t all = std::numeric_limits<std::int64_t>::max();
    // Traces: maxRecords limits each range alone, two each, while maxBytes is one budget across
    // ranges and a further record is taken only while it fits; 2 * size + 1 fits alice's revs 1
    // and 2 and leaves carol none, 6 * size takes alice's five and carol's first, and only the
    // first record of the whole call may pass the budget.
    const Case cases[] = {
        {"everything", 0, all, 10, 1 << 20, {1, 2, 3, 4, 5}, false, {1, 2, 3}, false},
        {"a middle range", 2, 4, 10, 1 << 20, {3, 4}, false, {1, 2, 3}, false},
        {"count per range", 0, all, 2, 1 << 20, {1, 2}, true, {1, 2}, true},
        {"the size ends in the first range", 0, all, 10, 2 * size + 1, {1, 2}, true, {}, true},
        {"the size ends in the second range", 0, all, 10, 6 * size, {1, 2, 3, 4, 5}, false, {1}, true},
        {"one record even past the size", 0, all, 10, 1, {1}, true, {}, true},
    };
    for (const Case& c : cases) {
        // An empty space first: it neither takes the size nor says there is more.
        const std::vector<ChangeRange> ranges{{bob, 0, all}, {user, c.userAfter, c.userUpTo}, {carol, 0, all}};
        const std::vector<RecordPage> pages = storage->readChanges(ranges, c.maxRecords, c.maxBytes);
        ASSERT_EQ(pages.size(), 3u) << c.name;
        EXPECT_TRUE(pages[0].records.empty()) << c.name;
        EXPECT_FALSE(pages[0].more) << c.name;
        EXPECT_EQ(revs(pages[1]), c.userRevs) << c.name;
        EXPECT_EQ(pages[1].more, c.userMore) << c.name;
        EXPECT_EQ(revs(pages[2]), c.carolRevs) << c.name;
        EXPECT_EQ(pages[2].more, c.carolMore) << c.name;
    }
    const std::vector<RecordPage> pages = storage->readChanges(std::vector<ChangeRange>{{user, 4, 5}}, 10, 1 << 20);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].records, std::vector{withRevision(ops[4], 5)}) << "whole records, byte for byte";
}

TEST_P(StorageTest, AttachRefsAreReplacedAsAWholeAndReturnedSorted)
{
    auto storage = open();
    const std::string a(32, 'a'), b(32, 'b'), c(32, 'c');
    // Given as c, a and read back as a, c.
    storage->replaceAttachRefs(user, "mac", {c, a}, 10);
    EXPECT_EQ(storage->attachRefs(user, "mac"), (std::vector{a, c}));
    // A new set replaces the old one entirely: a and c are gone.
    storage->replaceAttachRefs(user, "mac", {b}, 20);
    EXPECT_EQ(storage->attachRefs(user, "mac"), std::vector{b});
    // Refs are kept per device, and the phone has none.
    EXPECT_TRUE(storage->attachRefs(user, "phone").empty());
    // A five-character ref is refused with StorageError, and the refusal leaves the stored set as
    // it was.
    EXPECT_THROW(storage->replaceAttachRefs(user, "mac", {"short"}, 30), StorageError);
    EXPECT_EQ(storage->attachRefs(user, "mac"), std::vector{b}) << "a refused set keeps the old one";
}

// Two writers, as two relay instances, pushing into one space at once: every accepted op
// gets its own revision, and the revisions are exactly 1..n.
TEST_P(StorageTest, ConcurrentWritersKeepRevisionsUniqueAndGapless)
{
    constexpr int kPushes = 40;
    auto first = open();
    // Two storages opened separately on the same database stand for two relay instances.
    auto second = open();
    // The space exists before either thread starts pushing.
    first->touchDevice(user, "mac", 0);
    auto writer = [this](Storage& storage, const std::string& prefix, std::vector<std::int64_t>& revs) {
        for (int i = 0; i < kPushes; ++i) {
            // A push that throws StorageError is tried again, and a 50th failure ends the test;
            // ids differ by prefix and index, so no op repeats another.
            for (int attempt = 0;; ++attempt) {
                try {
                    const auto outcomes = storage.applyPushes(
                        std::vector{PushRequest{user, {op(prefix + std::to_string(i), i + 1)}}}, 0);
                    revs.push_back(outcomes[0].ops[0].rev);
                    break;
                } catch (const StorageError&) {
                    ASSERT_LT(attempt, 50) << "SQLite's lock stays busy";  // SQLite only: busy beyond its timeout
                }
            }
        }
    };
    std::vector<std::int64_t> revsA, revsB;
    std::thread other([&] { writer(*second, "b", revsB); });
    writer(*first, "a", revsA);
    other.join();

    // Each writer's own revisions rise, since its pushes run one after another.
    EXPECT_TRUE(std::is_sorted(revsA.begin(), revsA.end()));
    EXPECT_TRUE(std::is_sorted(revsB.begin(), revsB.end()));
    std::set<std::int64_t> all(revsA.begin(), revsA.end());
    all.insert(revsB.begin(), revsB.end());
    // Eighty distinct revisions, each at least 1, with a largest of 80 leave no room for a gap or
    // a duplicate.
    EXPECT_EQ(all.size(), 2u * kPushes) << "no revision given twice";
    EXPECT_EQ(*all.rbegin(), 2 * kPushes) << "no revision skipped";
    EXPECT_EQ(first->latestRev(user), 2 * kPushes);
}

// Each test runs once per backend, with the name suffix Sqlite or Postgres.
INSTANTIATE_TEST_SUITE_P(Backends, StorageTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "Sqlite" : "Postgres"; });

}  // namespace
}  // namespace narvelo::relay::test
