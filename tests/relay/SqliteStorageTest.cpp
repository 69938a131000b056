#include "TestSupport.h"

#include "core/SqliteStorage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sqlite3.h>

namespace narvelo::relay::test {
namespace {

RecordOp op(const std::string& id, std::int64_t updatedAt, int deleted = 0)
{
    return RecordOp{id, updatedAt, "a0", deleted, "mac", "AAECAwQFBgcICQoL", "c2VjdGlvbiBib2R5IGFuZCB0YWc="};
}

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
    EXPECT_EQ(queryText(file, "SELECT value FROM meta WHERE key = 'schema_version'"), "1");
    EXPECT_EQ(queryText(file, "SELECT count(*) FROM sqlite_master WHERE name IN"
                              " ('spaces','records','devices','attach_refs','blobs')"),
              "5");
}

TEST_F(SqliteStorageTest, UnusableDatabasesAreRefused)
{
    { SqliteStorage storage(file); }
    execute(file, "UPDATE meta SET value = '2' WHERE key = 'schema_version'");
    EXPECT_THROW(SqliteStorage{file}, StorageError) << "written by a newer relay";

    const std::filesystem::path garbage = dir / "garbage.sqlite";
    std::ofstream(garbage) << std::string(4096, 'x');
    EXPECT_THROW(SqliteStorage{garbage}, StorageError);
    EXPECT_THROW(SqliteStorage{dir.path()}, StorageError) << "a folder";
}

TEST_F(SqliteStorageTest, SpacesAndDevicesAppearOnFirstSight)
{
    SqliteStorage storage(file);
    EXPECT_EQ(storage.latestRev(user), 0);
    storage.touchDevice(user, "mac", 1000);
    storage.touchDevice(user, "mac", 2000);
    EXPECT_EQ(queryText(file, "SELECT count(*) FROM spaces"), "1");
    EXPECT_EQ(queryText(file, "SELECT first_seen || ' ' || last_seen FROM devices"), "1000 2000");
}

TEST_F(SqliteStorageTest, ABatchOfPushesIsAllOrNothing)
{
    SqliteStorage storage(file);
    const std::string other = makeCredentials("bob").userId;
    const PushRequest good{user, {op("a", 1), op("b", 2)}};
    const PushRequest broken{other, {op("c", 1), op("d", 1, 7)}};  // deleted 7 breaks the table's rule
    EXPECT_THROW(storage.applyPushes(std::vector{good, broken}, 0), StorageError);
    EXPECT_EQ(storage.latestRev(user), 0);
    EXPECT_EQ(storage.latestRev(other), 0);
    EXPECT_EQ(queryText(file, "SELECT count(*) FROM records"), "0");

    const std::vector<PushOutcome> outcomes = storage.applyPushes(std::vector{good, good}, 0);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].prevRev, 0);
    EXPECT_EQ(outcomes[0].accepted.size(), 2u);
    EXPECT_EQ(outcomes[1].prevRev, 2);
    EXPECT_EQ(outcomes[1].ops[0].kind, OpOutcome::Kind::Repeated) << "the second push sees the first";
    EXPECT_EQ(queryText(file, "SELECT latest_rev FROM spaces"), "2");
    EXPECT_EQ(queryText(file, "SELECT record_bytes FROM spaces"),
              std::to_string(2 * (1 + 2 + 3 + 16 + 28)));
}

TEST_F(SqliteStorageTest, ReadRecordsStopsAtCountOrSizeAndSaysWhetherMoreRemain)
{
    SqliteStorage storage(file);
    std::vector<RecordOp> ops;
    for (int i = 0; i < 5; ++i)
        ops.push_back(op("r" + std::to_string(i), i));
    storage.applyPushes(std::vector{PushRequest{user, ops}}, 0);

    RecordPage page = storage.readRecords(user, 0, 5, 2, 1 << 20);
    ASSERT_EQ(page.records.size(), 2u);
    EXPECT_TRUE(page.more);
    page = storage.readRecords(user, 3, 5, 2, 1 << 20);
    ASSERT_EQ(page.records.size(), 2u);
    EXPECT_EQ(page.records[1].rev, 5);
    EXPECT_FALSE(page.more) << "exactly the last two";
    page = storage.readRecords(user, 0, 3, 10, 1 << 20);
    EXPECT_EQ(page.records.size(), 3u) << "never past the upper revision";
    EXPECT_FALSE(page.more);
    page = storage.readRecords(user, 0, 5, 10, 1);
    ASSERT_EQ(page.records.size(), 1u) << "one record even when it alone exceeds the size";
    EXPECT_TRUE(page.more);
    EXPECT_EQ(page.records[0], withRevision(ops[0], 1));
}

}  // namespace
}  // namespace narvelo::relay::test
