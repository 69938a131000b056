#include "TestSupport.h"

#include "core/SqliteStorage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sqlite3.h>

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

}  // namespace
}  // namespace narvelo::relay::test
