#pragma once

#include "Storage.h"

#include <filesystem>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace narvelo::relay {

class SqliteWriteTurns;

// The default storage: one SQLite file in WAL mode with synchronous=FULL, so that a push
// the relay has acknowledged survives a crash or a power cut. Single-threaded: the
// relay calls each connection from one strand only; the connections of one process to a
// file take turns at writing (SqliteWriteTurns).
//
// The texts of a large push are written ahead of its commit, in short transactions of
// their own into record_texts, and the commit only links them to their records: a small
// push of another space is written between those steps instead of after the whole push.
// Until the commit they belong to no record and are never read; texts the commit replaced
// or did not take are deleted after it, and any a crash left behind when the file is next
// opened.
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

    // Version 1 kept every text in its record; it is brought up to this one on opening.
    static constexpr int schemaVersion = 2;

private:
    class Statement;
    class Transaction;
    // Per push, per op, the record_texts row written for it; empty for a push written whole.
    using TextIds = std::vector<std::vector<std::int64_t>>;

    Statement& statement(int index);
    void execute(const char* sql);
    void createSchema(bool firstConnection);
    void checkpointIfDue();
    void ensureSpace(const std::string& userId, std::int64_t nowMs);
    TextIds stageTexts(std::span<const PushRequest> pushes);
    void deleteUnlinkedTexts();
    static void fillAcceptedTexts(std::span<const PushRequest> pushes, std::span<PushOutcome> outcomes);
    PushOutcome applyPush(const PushRequest& push, std::span<const std::int64_t> textIds, std::int64_t nowMs);
    StoredRecord readRecord(const std::string& userId, const std::string& id);
    bool textExists(std::int64_t rowid);
    std::size_t storedSizeOf(const std::string& userId, const std::string& id);

    sqlite3* m_db = nullptr;
    std::shared_ptr<SqliteWriteTurns> m_turns;
    int m_walPages = 0;  // in the write-ahead log after the last commit
    std::vector<std::int64_t> m_unlinked;  // texts the running commit let go of
    std::vector<std::unique_ptr<Statement>> m_statements;
};

}  // namespace narvelo::relay
