#pragma once

#include "Storage.h"

#include <filesystem>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace narvelo::relay {

// The default storage: one SQLite file in WAL mode with synchronous=FULL, so that a push
// the relay has acknowledged survives a crash or a power cut. Single-threaded: the
// relay calls it from one strand only.
class SqliteStorage final : public Storage {
public:
    explicit SqliteStorage(const std::filesystem::path& file);
    ~SqliteStorage() override;
    SqliteStorage(const SqliteStorage&) = delete;
    SqliteStorage& operator=(const SqliteStorage&) = delete;

    void touchDevice(const std::string& userId, const std::string& deviceId, std::int64_t nowMs) override;
    std::int64_t latestRev(const std::string& userId) override;
    RecordPage readRecords(const std::string& userId, std::int64_t afterRev, std::int64_t upToRev,
                           std::size_t maxRecords, std::size_t maxBytes) override;
    std::vector<PushOutcome> applyPushes(std::span<const PushRequest> pushes, std::int64_t nowMs) override;
    void replaceAttachRefs(const std::string& userId, const std::string& deviceId,
                           const std::vector<std::string>& refs, std::int64_t nowMs) override;
    std::vector<std::string> attachRefs(const std::string& userId, const std::string& deviceId) override;

    static constexpr int schemaVersion = 1;

private:
    class Statement;
    class Transaction;

    Statement& statement(int index);
    void execute(const char* sql);
    void createSchema();
    void ensureSpace(const std::string& userId, std::int64_t nowMs);
    PushOutcome applyPush(const PushRequest& push, std::int64_t nowMs);
    StoredRecord readRecord(const std::string& userId, const std::string& id);
    std::size_t storedSizeOf(const std::string& userId, const std::string& id);

    sqlite3* m_db = nullptr;
    std::vector<std::unique_ptr<Statement>> m_statements;
};

}  // namespace narvelo::relay
