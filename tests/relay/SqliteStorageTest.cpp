#include "TestSupport.h"

#include "core/SqliteStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sqlite3.h>
#include <thread>

namespace narvelo::relay::test {
namespace {

// Reads one value with a connection of its own, as another process would.
std::string queryText(const std::filesystem::path& file, const char* sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

void execute(const std::filesystem::path& file, const char* sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

class SqliteStorageTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file = dir / "nested" / "relay.sqlite";
    const std::string user = makeCredentials("alice").userId;
};

TEST_F(SqliteStorageTest, DatabaseIsCreatedInWalModeWithItsSchemaVersion)
{
    { SqliteStorage storage(file); }
    EXPECT_EQ(queryText(file, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(queryText(file, "SELECT value FROM meta WHERE key = 'schema_version'"), "2");
    EXPECT_EQ(queryText(file, "SELECT count(*) FROM sqlite_master WHERE name IN"
                              " ('spaces','records','devices','attach_refs','blobs')"),
              "5");
}

TEST_F(SqliteStorageTest, UnusableDatabasesAreRefused)
{
    { SqliteStorage storage(file); }
    execute(file, "UPDATE meta SET value = '3' WHERE key = 'schema_version'");
    EXPECT_THROW(SqliteStorage{file}, StorageError) << "written by a newer relay";

    const std::filesystem::path garbage = dir / "garbage.sqlite";
    std::ofstream(garbage) << std::string(4096, 'x');
    EXPECT_THROW(SqliteStorage{garbage}, StorageError);
    EXPECT_THROW(SqliteStorage{dir.path()}, StorageError) << "a folder";
}

// An op whose ciphertext is `chars` copies of `fill`.
RecordOp textOp(const std::string& id, std::int64_t updatedAt, std::size_t chars, char fill)
{
    return RecordOp{id, updatedAt, "a0", 0, "mac", "AAECAwQFBgcICQoL", std::string(chars, fill), std::nullopt};
}

PushRequest largePush(const std::string& user, int ops, std::int64_t updatedAt, char fill)
{
    PushRequest push{user, {}};
    for (int i = 0; i < ops; ++i)
        push.ops.push_back(textOp("big-" + std::to_string(i), updatedAt, 1'000'000, fill));
    return push;
}

// The tables of the relay's first version, as it left them.
constexpr const char* kFirstVersion = R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE spaces (user_id TEXT PRIMARY KEY CHECK (length(user_id) = 64), latest_rev INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL, record_bytes INTEGER NOT NULL DEFAULT 0, blob_bytes INTEGER NOT NULL DEFAULT 0,
  allowed INTEGER NOT NULL DEFAULT 1) WITHOUT ROWID;
CREATE TABLE records (user_id TEXT NOT NULL REFERENCES spaces(user_id) ON DELETE CASCADE, id TEXT NOT NULL,
  rev INTEGER NOT NULL, updated_at INTEGER NOT NULL, order_key TEXT NOT NULL,
  deleted INTEGER NOT NULL CHECK (deleted IN (0, 1)), device_id TEXT NOT NULL, nonce TEXT NOT NULL,
  ciphertext TEXT NOT NULL, PRIMARY KEY (user_id, id)) WITHOUT ROWID;
CREATE UNIQUE INDEX records_by_rev ON records (user_id, rev);
CREATE TABLE devices (user_id TEXT NOT NULL REFERENCES spaces(user_id) ON DELETE CASCADE, device_id TEXT NOT NULL,
  first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL, refs_at INTEGER, PRIMARY KEY (user_id, device_id))
  WITHOUT ROWID;
CREATE TABLE attach_refs (user_id TEXT NOT NULL, device_id TEXT NOT NULL,
  att_id TEXT NOT NULL CHECK (length(att_id) = 32), PRIMARY KEY (user_id, device_id, att_id),
  FOREIGN KEY (user_id, device_id) REFERENCES devices ON DELETE CASCADE) WITHOUT ROWID;
CREATE INDEX attach_refs_by_att ON attach_refs (user_id, att_id);
CREATE TABLE blobs (user_id TEXT NOT NULL REFERENCES spaces(user_id) ON DELETE CASCADE, att_id TEXT NOT NULL,
  size INTEGER NOT NULL, created_at INTEGER NOT NULL, last_get INTEGER, PRIMARY KEY (user_id, att_id)) WITHOUT ROWID;
INSERT INTO meta (key, value) VALUES ('schema_version', '1');
)sql";

TEST_F(SqliteStorageTest, ADatabaseOfTheFirstVersionOpensWithItsRecordsAndTakesLargePushes)
{
    std::filesystem::create_directories(file.parent_path());
    execute(file, kFirstVersion);
    const std::string insert = "INSERT INTO spaces (user_id, latest_rev, created_at, record_bytes) VALUES ('" + user
        + "', 2, 0, 10); INSERT INTO records VALUES ('" + user + "', 'old', 1, 5, 'a0', 0, 'mac', 'n', 'old-text'),"
        + " ('" + user + "', 'big-0', 2, 5, 'a0', 0, 'mac', 'n', 'replaced')";
    execute(file, insert.c_str());

    SqliteStorage storage(file);
    EXPECT_EQ(queryText(file, "SELECT value FROM meta WHERE key = 'schema_version'"), "2");
    RecordPage page = storage.readRecords(user, 0, 2, 10, 1 << 20);
    ASSERT_EQ(page.records.size(), 2u);
    EXPECT_EQ(page.records[0].ciphertext, "old-text");

    const auto outcomes = storage.applyPushes(std::vector{largePush(user, 2, 9, 'x')}, 0);
    EXPECT_EQ(outcomes[0].accepted.size(), 2u);
    page = storage.readRecords(user, 0, 4, 10, 64 << 20);
    ASSERT_EQ(page.records.size(), 3u);
    EXPECT_EQ(page.records[0].ciphertext, "old-text");
    EXPECT_EQ(page.records[1].ciphertext, std::string(1'000'000, 'x'));
    EXPECT_EQ(page.records[2].ciphertext, std::string(1'000'000, 'x'));
}

// A large push's texts are written ahead of its commit; what is read back is what was
// pushed, and no text outlives its record or a push that did not take it.
TEST_F(SqliteStorageTest, TextsWrittenAheadOfACommitAreReadWholeAndNeverLeftBehind)
{
    SqliteStorage storage(file);
    const auto texts = [&] { return queryText(file, "SELECT count(*) FROM record_texts"); };

    storage.applyPushes(std::vector{largePush(user, 3, 5, 'a')}, 0);
    EXPECT_EQ(texts(), "3");
    RecordPage page = storage.readRecords(user, 0, 3, 10, 64 << 20);
    ASSERT_EQ(page.records.size(), 3u);
    for (const StoredRecord& record : page.records)
        EXPECT_EQ(record.ciphertext, std::string(1'000'000, 'a'));
    EXPECT_EQ(queryText(file, ("SELECT record_bytes FROM spaces WHERE user_id = '" + user + "'").c_str()),
              std::to_string(3 * (5 + 2 + 3 + 16 + 1'000'000)));

    // Older stamps: refused with the stored version, their texts gone.
    const auto refused = storage.applyPushes(std::vector{largePush(user, 3, 4, 'b')}, 0);
    ASSERT_EQ(refused[0].rejected.size(), 3u);
    EXPECT_EQ(refused[0].rejected[0].ciphertext, std::string(1'000'000, 'a'));
    EXPECT_EQ(texts(), "3");

    // Newer ones replace them, large by large, then large by small.
    storage.applyPushes(std::vector{largePush(user, 3, 6, 'c')}, 0);
    EXPECT_EQ(texts(), "3");
    EXPECT_EQ(storage.readRecords(user, 3, 6, 10, 64 << 20).records.at(2).ciphertext, std::string(1'000'000, 'c'));
    storage.applyPushes(std::vector{PushRequest{user, {textOp("big-0", 7, 20, 'd'), textOp("big-1", 7, 20, 'd')}}}, 0);
    EXPECT_EQ(texts(), "1");
    EXPECT_EQ(queryText(file, ("SELECT record_bytes FROM spaces WHERE user_id = '" + user + "'").c_str()),
              std::to_string(2 * (5 + 2 + 3 + 16 + 20) + (5 + 2 + 3 + 16 + 1'000'000)));

    // A push that fails as a whole keeps none of its texts.
    PushRequest broken = largePush(user, 2, 9, 'e');
    broken.ops.back().deleted = 7;  // breaks the table's rule at the commit
    EXPECT_THROW(storage.applyPushes(std::vector{broken}, 0), StorageError);
    EXPECT_EQ(texts(), "1");
}

// Another process opening the file sweeps texts no record names yet, among them those of
// a push between its steps and its commit: that push fails rather than store empty texts.
TEST_F(SqliteStorageTest, APushWhoseTextsWereSweptMeanwhileFailsWhole)
{
    SqliteStorage storage(file);
    // Stands in for the other process: the push's last text goes once it is written.
    execute(file, "CREATE TRIGGER sweep AFTER INSERT ON record_texts WHEN NEW.body LIKE 'z%'"
                  " BEGIN DELETE FROM record_texts WHERE text_id = NEW.text_id; END");
    PushRequest push = largePush(user, 2, 5, 'a');
    push.ops.back().ciphertext.front() = 'z';
    EXPECT_THROW(storage.applyPushes(std::vector{push}, 0), StorageError);
    execute(file, "DROP TRIGGER sweep");
    EXPECT_EQ(storage.latestRev(user), 0);
    EXPECT_EQ(queryText(file, "SELECT count(*) FROM record_texts"), "0");
}

TEST_F(SqliteStorageTest, TextsNoRecordNamesAreDeletedOnOpening)
{
    { SqliteStorage storage(file); storage.applyPushes(std::vector{largePush(user, 2, 5, 'a')}, 0); }
    execute(file, "INSERT INTO record_texts (body, chars) VALUES ('stray', 5)");
    SqliteStorage storage(file);
    EXPECT_EQ(queryText(file, "SELECT count(*) FROM record_texts"), "2");
    EXPECT_EQ(storage.readRecords(user, 0, 2, 10, 64 << 20).records.at(1).ciphertext, std::string(1'000'000, 'a'));
}

// Two connections of one process, as the relay's two writers: a small push into another
// space is written while a large push's texts are, not after the whole of it.
TEST_F(SqliteStorageTest, ASmallPushIsWrittenBetweenTheStepsOfALargeOne)
{
    SqliteStorage large(file);
    SqliteStorage small(file);
    const std::string other = makeCredentials("bob").userId;
    const std::string largeRevQuery = "SELECT latest_rev FROM spaces WHERE user_id = '" + user + "'";
    std::atomic<bool> started{false};
    std::thread writer([&] {
        started = true;
        large.applyPushes(std::vector{largePush(user, 24, 5, 'a')}, 0);
    });
    // Once the large push has begun to write its texts (or is written, when it is not
    // written in steps)...
    while (!started)
        std::this_thread::yield();
    while (queryText(file, "SELECT count(*) FROM record_texts") == "0"
           && queryText(file, largeRevQuery.c_str()).empty())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    small.applyPushes(std::vector{PushRequest{other, {textOp("note", 1, 40, 's')}}}, 0);
    const std::string largeRev = queryText(file, largeRevQuery.c_str());
    writer.join();
    EXPECT_TRUE(largeRev.empty() || largeRev == "0") << "the small push waited for the whole large one";
    EXPECT_EQ(small.latestRev(other), 1);
    EXPECT_EQ(large.latestRev(user), 24);
}

}  // namespace
}  // namespace narvelo::relay::test
