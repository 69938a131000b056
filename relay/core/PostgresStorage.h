#pragma once

#include "Storage.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

struct pg_conn;

namespace narvelo::relay {

// The storage shared by several relay instances: one PostgreSQL database over libpq.
// Revisions stay unique and rising when instances push into one space at once, because a
// push holds the space's row lock from reading its revision to its commit. Every commit
// that adds revisions announces "<user id> <newest revision>" on the channel
// `changedChannel`, so that the other instances can pass the change on.
// Single-threaded, like SqliteStorage.
class PostgresStorage final : public Storage {
public:
    // `url` is a libpq connection string ("postgresql://user@host/db"). Creates the schema
    // when the database is empty, refuses a database of another schema version.
    // Every call waits at most `timeout` for the database (connecting included), then
    // throws StorageUnavailable and connects anew on the next call.
    explicit PostgresStorage(const std::string& url, std::chrono::milliseconds timeout = defaultTimeout);
    ~PostgresStorage() override;
    PostgresStorage(const PostgresStorage&) = delete;
    PostgresStorage& operator=(const PostgresStorage&) = delete;

    void touchDevice(const std::string& userId, const std::string& deviceId, std::int64_t nowMs) override;
    std::int64_t latestRev(const std::string& userId) override;
    RecordPage readRecords(const std::string& userId, std::int64_t afterRev, std::int64_t upToRev,
                           std::size_t maxRecords, std::size_t maxBytes) override;
    std::vector<RecordPage> readChanges(std::span<const ChangeRange> ranges, std::size_t maxRecords,
                                        std::size_t maxBytes) override;
    std::vector<PushOutcome> applyPushes(std::span<const PushRequest> pushes, std::int64_t nowMs) override;
    void replaceAttachRefs(const std::string& userId, const std::string& deviceId,
                           const std::vector<std::string>& refs, std::int64_t nowMs) override;
    std::vector<std::string> attachRefs(const std::string& userId, const std::string& deviceId) override;

    static constexpr int schemaVersion = 1;
    // Long enough for the largest push over a slow disk, short enough that a frozen
    // database is reported to the devices instead of keeping them waiting.
    static constexpr std::chrono::milliseconds defaultTimeout{15'000};
    static constexpr const char* changedChannel = "narvelo_changed";

    // True for the values of --db that name a PostgreSQL database rather than a file.
    static bool isUrl(const std::string& text);

private:
    class Result;
    class Transaction;

    Result run(const char* sql, std::initializer_list<std::string> params = {});
    // run() outside a transaction, for a read: once more on a new connection when the
    // connection turns out to have been lost (a restart, a terminated backend), which
    // libpq learns only when it is used.
    Result read(const char* sql, std::initializer_list<std::string> params = {});
    void connect();
    void ensureSpace(const std::string& userId, std::int64_t nowMs);
    void createSchema();
    // What deciding an op needs of the record with its id, as the batch has left it so far.
    struct Head {
        std::int64_t rev = 0;
        std::int64_t updatedAt = 0;
        std::string deviceId;
        std::int64_t size = 0;                // stored bytes, as the space counts them
        const RecordOp* accepted = nullptr;   // the op of this batch it is, if any
    };
    // Per (user id, record id), viewing the pushes' strings.
    using Heads = std::map<std::pair<std::string_view, std::string_view>, Head>;

    // Decides one push's ops on top of the space's revision `latest`, against and into
    // `heads`; moves the revision and the space's size change on.
    PushOutcome applyPush(const PushRequest& push, Heads& heads, std::int64_t& latest, std::int64_t& bytesDelta);
    StoredRecord readRecord(const std::string& userId, const std::string& id);
    void reconnectIfBroken();

    std::string m_url;
    std::chrono::milliseconds m_timeout;
    pg_conn* m_conn = nullptr;
    bool m_abandoned = false;  // a call ran out of time: the connection is not used again
};

}  // namespace narvelo::relay
