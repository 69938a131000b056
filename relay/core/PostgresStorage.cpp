#include "PostgresStorage.h"

#include "RejectedAnswer.h"

#include <libpq-fe.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace narvelo::relay {

namespace {

// Taken while the schema is created, so that instances starting together do not race.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7391004521)";

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS spaces (
  user_id TEXT PRIMARY KEY CHECK (length(user_id) = 64),
  latest_rev BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL,
  record_bytes BIGINT NOT NULL DEFAULT 0,
  blob_bytes BIGINT NOT NULL DEFAULT 0,
  allowed INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS records (
  user_id TEXT NOT NULL REFERENCES spaces(user_id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  rev BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  order_key TEXT NOT NULL,
  deleted INTEGER NOT NULL CHECK (deleted IN (0, 1)),
  device_id TEXT NOT NULL,
  nonce TEXT NOT NULL,
  ciphertext TEXT NOT NULL,
  PRIMARY KEY (user_id, id));
CREATE UNIQUE INDEX IF NOT EXISTS records_by_rev ON records (user_id, rev);
CREATE TABLE IF NOT EXISTS devices (
  user_id TEXT NOT NULL REFERENCES spaces(user_id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  first_seen BIGINT NOT NULL,
  last_seen BIGINT NOT NULL,
  refs_at BIGINT,
  PRIMARY KEY (user_id, device_id));
CREATE TABLE IF NOT EXISTS attach_refs (
  user_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  att_id TEXT NOT NULL CHECK (length(att_id) = 32),
  PRIMARY KEY (user_id, device_id, att_id),
  FOREIGN KEY (user_id, device_id) REFERENCES devices ON DELETE CASCADE);
CREATE INDEX IF NOT EXISTS attach_refs_by_att ON attach_refs (user_id, att_id);
CREATE TABLE IF NOT EXISTS blobs (
  user_id TEXT NOT NULL REFERENCES spaces(user_id) ON DELETE CASCADE,
  att_id TEXT NOT NULL,
  size BIGINT NOT NULL,
  created_at BIGINT NOT NULL,
  last_get BIGINT,
  PRIMARY KEY (user_id, att_id));
INSERT INTO meta (key, value) VALUES ('schema_version', '1') ON CONFLICT DO NOTHING;
)sql";

std::string connectionError(pg_conn* conn)
{
    std::string message = conn ? PQerrorMessage(conn) : "out of memory";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

std::int64_t toInteger(const char* text)
{
    return text ? std::stoll(text) : 0;
}

std::size_t storedSize(const RecordOp& op)
{
    return op.id.size() + op.orderKey.size() + op.deviceId.size() + op.nonce.size() + op.ciphertext.size();
}

}  // namespace

// One answer of the server; cleared with it.
class PostgresStorage::Result {
public:
    explicit Result(PGresult* result)
        : m_result(result)
    {
    }
    ~Result() { PQclear(m_result); }
    Result(Result&& other) noexcept
        : m_result(std::exchange(other.m_result, nullptr))
    {
    }
    Result& operator=(Result&&) = delete;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    int rows() const { return PQntuples(m_result); }
    std::string text(int row, int column) const
    {
        return std::string(PQgetvalue(m_result, row, column),
                           static_cast<std::size_t>(PQgetlength(m_result, row, column)));
    }
    std::int64_t integer(int row, int column) const { return toInteger(PQgetvalue(m_result, row, column)); }

private:
    PGresult* m_result;
};

class PostgresStorage::Transaction {
public:
    explicit Transaction(PostgresStorage& storage)
        : m_storage(storage)
    {
        m_storage.reconnectIfBroken();
        m_storage.run("BEGIN");
    }
    ~Transaction()
    {
        if (!m_committed)
            PQclear(PQexec(m_storage.m_conn, "ROLLBACK"));
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Returns once the server has made the transaction durable (synchronous_commit).
    void commit()
    {
        m_storage.run("COMMIT");
        m_committed = true;
    }

private:
    PostgresStorage& m_storage;
    bool m_committed = false;
};

bool PostgresStorage::isUrl(const std::string& text)
{
    return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

PostgresStorage::PostgresStorage(const std::string& url)
    : m_url(url)
{
    m_conn = PQconnectdb(url.c_str());
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const std::string message = connectionError(m_conn);
        PQfinish(m_conn);
        throw StorageError("cannot connect to the database: " + message);
    }
    try {
        run("SET client_min_messages = warning");
        createSchema();
    } catch (...) {
        PQfinish(m_conn);
        throw;
    }
}

PostgresStorage::~PostgresStorage()
{
    PQfinish(m_conn);
}

void PostgresStorage::reconnectIfBroken()
{
    // A server restart or a dropped connection: one attempt to come back before the call
    // fails, so a relay does not need restarting after the database did.
    if (PQstatus(m_conn) == CONNECTION_BAD) {
        PQreset(m_conn);
        if (PQstatus(m_conn) == CONNECTION_OK)
            run("SET client_min_messages = warning");
    }
}

PostgresStorage::Result PostgresStorage::run(const char* sql, std::initializer_list<std::string> params)
{
    std::vector<const char*> values;
    std::vector<int> lengths;
    for (const std::string& param : params) {
        values.push_back(param.c_str());
        lengths.push_back(static_cast<int>(param.size()));
    }
    PGresult* raw = PQexecParams(m_conn, sql, static_cast<int>(values.size()), nullptr, values.data(),
                                 lengths.data(), nullptr, 0);
    const ExecStatusType status = PQresultStatus(raw);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        std::string message = raw ? PQresultErrorMessage(raw) : "";
        if (message.empty())
            message = connectionError(m_conn);
        while (!message.empty() && message.back() == '\n')
            message.pop_back();
        PQclear(raw);
        throw StorageError(message);
    }
    return Result(raw);
}

void PostgresStorage::createSchema()
{
    Transaction tx(*this);
    run(kSchemaLock);
    // Several statements in one string go through the simple protocol.
    PGresult* created = PQexec(m_conn, kSchema);
    const bool ok = PQresultStatus(created) == PGRES_COMMAND_OK;
    const std::string message = ok ? std::string() : PQresultErrorMessage(created);
    PQclear(created);
    if (!ok)
        throw StorageError("cannot create the schema: " + message);
    const Result version = run("SELECT value FROM meta WHERE key = 'schema_version'");
    if (version.rows() != 1 || version.text(0, 0) != std::to_string(schemaVersion))
        throw StorageError("the database was written by another version of the relay");
    tx.commit();
}

void PostgresStorage::ensureSpace(const std::string& userId, std::int64_t nowMs)
{
    run("INSERT INTO spaces (user_id, created_at) VALUES ($1, $2) ON CONFLICT DO NOTHING",
        {userId, std::to_string(nowMs)});
}

void PostgresStorage::touchDevice(const std::string& userId, const std::string& deviceId, std::int64_t nowMs)
{
    Transaction tx(*this);
    // Every connection comes through here: it need not wait for the disk, since a space or
    // device lost in a crash is created again by its next connection or push.
    run("SET LOCAL synchronous_commit = off");
    ensureSpace(userId, nowMs);
    run("INSERT INTO devices (user_id, device_id, first_seen, last_seen) VALUES ($1, $2, $3, $3)"
        " ON CONFLICT (user_id, device_id) DO UPDATE SET last_seen = excluded.last_seen",
        {userId, deviceId, std::to_string(nowMs)});
    tx.commit();
}

std::int64_t PostgresStorage::latestRev(const std::string& userId)
{
    reconnectIfBroken();
    const Result result = run("SELECT latest_rev FROM spaces WHERE user_id = $1", {userId});
    return result.rows() ? result.integer(0, 0) : 0;
}

RecordPage PostgresStorage::readRecords(const std::string& userId, std::int64_t afterRev, std::int64_t upToRev,
                                        std::size_t maxRecords, std::size_t maxBytes)
{
    RecordPage page;
    if (maxRecords == 0)
        return page;
    reconnectIfBroken();
    const Result result = run("SELECT id, rev, updated_at, order_key, deleted, device_id, nonce, ciphertext"
                              " FROM records WHERE user_id = $1 AND rev > $2 AND rev <= $3 ORDER BY rev LIMIT $4",
                              {userId, std::to_string(afterRev), std::to_string(upToRev),
                               std::to_string(maxRecords + 1)});  // one more tells whether the page is the last
    std::size_t bytes = 0;
    for (int row = 0; row < result.rows(); ++row) {
        StoredRecord record{result.text(row, 0), result.integer(row, 1), result.integer(row, 2),
                            result.text(row, 3), static_cast<int>(result.integer(row, 4)),
                            result.text(row, 5), result.text(row, 6), result.text(row, 7)};
        const std::size_t size = approximateWireSize(record);
        if (page.records.size() == maxRecords || (!page.records.empty() && bytes + size > maxBytes)) {
            page.more = true;
            break;
        }
        bytes += size;
        page.records.push_back(std::move(record));
    }
    return page;
}

namespace {

// Postgres array literal of texts or numbers: {"a","b"}. User ids are hex, so no element
// needs more than the quotes.
std::string arrayLiteral(const std::vector<std::string>& items, bool quoted)
{
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        if (quoted)
            out.append("\"").append(items[i]).append("\"");
        else
            out += items[i];
    }
    return out + "}";
}

}  // namespace

std::vector<RecordPage> PostgresStorage::readChanges(std::span<const ChangeRange> ranges, std::size_t maxRecords,
                                                     std::size_t maxBytes)
{
    std::vector<RecordPage> pages(ranges.size());
    if (ranges.empty() || maxRecords == 0)
        return pages;
    std::vector<std::string> users, after, upTo;
    for (const ChangeRange& range : ranges) {
        users.push_back(range.userId);
        after.push_back(std::to_string(range.afterRev));
        upTo.push_back(std::to_string(range.upToRev));
    }
    reconnectIfBroken();
    // First the heads of up to maxRecords + 1 records per range (the one more tells that
    // the range goes on) with their size so far over all ranges, without the ciphertext;
    // then the whole records only for those within the size, so a catch-up of many spaces
    // is one round trip and never reads more than it sends.
    const Result result = run(
        "WITH heads AS ("
        "  SELECT c.ord, c.user_id, h.rev, h.n,"
        "    h.size, sum(CASE WHEN h.n <= $5 THEN h.size ELSE 0 END)"
        "      OVER (ORDER BY c.ord, h.rev ROWS UNBOUNDED PRECEDING) AS through"
        "  FROM unnest($1::text[], $2::bigint[], $3::bigint[]) WITH ORDINALITY AS c(user_id, after_rev, up_to_rev, ord)"
        "  CROSS JOIN LATERAL ("
        "    SELECT rev, row_number() OVER (ORDER BY rev) AS n,"
        "      160 + octet_length(id) + octet_length(order_key) + octet_length(device_id) + octet_length(nonce)"
        "        + octet_length(ciphertext) AS size"
        "    FROM records WHERE user_id = c.user_id AND rev > c.after_rev AND rev <= c.up_to_rev"
        "    ORDER BY rev LIMIT $4) h)"
        " SELECT heads.ord, r.id IS NOT NULL, r.id, heads.rev, r.updated_at, r.order_key, r.deleted, r.device_id,"
        "   r.nonce, r.ciphertext"
        " FROM heads LEFT JOIN records r ON heads.n <= $5 AND (heads.through <= $6 OR heads.through = heads.size)"
        "   AND r.user_id = heads.user_id AND r.rev = heads.rev"
        " ORDER BY heads.ord, heads.rev",
        {arrayLiteral(users, true), arrayLiteral(after, false), arrayLiteral(upTo, false),
         std::to_string(maxRecords + 1), std::to_string(maxRecords), std::to_string(maxBytes)});
    for (int row = 0; row < result.rows(); ++row) {
        RecordPage& page = pages.at(static_cast<std::size_t>(result.integer(row, 0) - 1));
        if (result.text(row, 1) != "t") {
            // Beyond maxRecords, or beyond the size: read again.
            page.more = true;
            continue;
        }
        page.records.push_back(StoredRecord{result.text(row, 2), result.integer(row, 3), result.integer(row, 4),
                                            result.text(row, 5), static_cast<int>(result.integer(row, 6)),
                                            result.text(row, 7), result.text(row, 8), result.text(row, 9)});
    }
    return pages;
}

std::vector<PushOutcome> PostgresStorage::applyPushes(std::span<const PushRequest> pushes, std::int64_t nowMs)
{
    // Per space: its revision when locked, and as the pushes leave it. Sorted, so that the
    // row locks are always taken in one order and two instances cannot deadlock.
    struct Space {
        std::int64_t locked = 0;
        std::int64_t latest = 0;
        std::int64_t bytesDelta = 0;
    };
    std::map<std::string, Space> spaces;
    for (const PushRequest& push : pushes)
        spaces.emplace(push.userId, Space{});

    std::vector<PushOutcome> outcomes;
    outcomes.reserve(pushes.size());
    Transaction tx(*this);
    for (auto& [userId, space] : spaces) {
        // Creates the space or takes its row lock, held until the commit: another instance
        // pushing into this space waits here, then reads the revision this push leaves.
        const Result locked = run("INSERT INTO spaces (user_id, created_at) VALUES ($1, $2)"
                                  " ON CONFLICT (user_id) DO UPDATE SET latest_rev = spaces.latest_rev"
                                  " RETURNING latest_rev",
                                  {userId, std::to_string(nowMs)});
        space.locked = space.latest = locked.integer(0, 0);
    }
    for (const PushRequest& push : pushes) {
        Space& space = spaces.at(push.userId);
        outcomes.push_back(applyPush(push, space.latest, space.bytesDelta));
    }
    std::string notices;  // "<user id> <revision>" per changed space, one per line
    for (const auto& [userId, space] : spaces) {
        if (space.latest == space.locked)
            continue;
        run("UPDATE spaces SET latest_rev = $2, record_bytes = record_bytes + $3 WHERE user_id = $1",
            {userId, std::to_string(space.latest), std::to_string(space.bytesDelta)});
        notices.append(userId).append(" ").append(std::to_string(space.latest)).append("\n");
    }
    // Sent by the server at the commit, in commit order, and only if it commits.
    if (!notices.empty())
        run("SELECT pg_notify($1, n) FROM unnest(string_to_array(rtrim($2, E'\\n'), E'\\n')) AS n",
            {changedChannel, notices});
    tx.commit();
    return outcomes;
}

PushOutcome PostgresStorage::applyPush(const PushRequest& push, std::int64_t& latest, std::int64_t& bytesDelta)
{
    PushOutcome outcome;
    outcome.prevRev = latest;
    outcome.ops.reserve(push.ops.size());
    RejectedAnswer rejected(outcome.rejected, push.rejectedBytes);

    for (const RecordOp& op : push.ops) {
        // What deciding the op needs, and the stored size, without the ciphertext: a push
        // that names a large record many times reads it only where it has to.
        struct Head {
            std::int64_t rev;
            std::int64_t updatedAt;
            std::string deviceId;
            std::int64_t size;
        };
        std::optional<Head> current;
        {
            const Result found =
                run("SELECT rev, updated_at, device_id, octet_length(id) + octet_length(order_key)"
                    " + octet_length(device_id) + octet_length(nonce) + octet_length(ciphertext)"
                    " FROM records WHERE user_id = $1 AND id = $2",
                    {push.userId, op.id});
            if (found.rows())
                current = Head{found.integer(0, 0), found.integer(0, 1), found.text(0, 2), found.integer(0, 3)};
        }

        if (!current || op.updatedAt > current->updatedAt) {
            ++latest;
            run("INSERT INTO records (user_id, id, rev, updated_at, order_key, deleted, device_id, nonce, ciphertext)"
                " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)"
                " ON CONFLICT (user_id, id) DO UPDATE SET rev = excluded.rev, updated_at = excluded.updated_at,"
                " order_key = excluded.order_key, deleted = excluded.deleted, device_id = excluded.device_id,"
                " nonce = excluded.nonce, ciphertext = excluded.ciphertext",
                {push.userId, op.id, std::to_string(latest), std::to_string(op.updatedAt), op.orderKey,
                 std::to_string(op.deleted), op.deviceId, op.nonce, op.ciphertext});
            bytesDelta += static_cast<std::int64_t>(storedSize(op)) - (current ? current->size : 0);
            outcome.ops.push_back({OpOutcome::Kind::Accepted, latest, op.updatedAt});
            outcome.accepted.push_back(withRevision(op, latest));
        } else if (op.updatedAt == current->updatedAt && op.deviceId == current->deviceId) {
            outcome.ops.push_back({OpOutcome::Kind::Repeated, current->rev, current->updatedAt});
        } else {
            outcome.ops.push_back({OpOutcome::Kind::Rejected, current->rev, current->updatedAt});
            if (rejected.wants(op.id, current->rev))
                rejected.add(op.id, readRecord(push.userId, op.id));
        }
    }

    return outcome;
}

StoredRecord PostgresStorage::readRecord(const std::string& userId, const std::string& id)
{
    const Result found = run("SELECT rev, updated_at, order_key, deleted, device_id, nonce, ciphertext"
                             " FROM records WHERE user_id = $1 AND id = $2",
                             {userId, id});
    if (!found.rows())
        throw StorageError("a record vanished during its push");
    return StoredRecord{id,               found.integer(0, 0), found.integer(0, 1),
                        found.text(0, 2), static_cast<int>(found.integer(0, 3)),
                        found.text(0, 4), found.text(0, 5),   found.text(0, 6)};
}

void PostgresStorage::replaceAttachRefs(const std::string& userId, const std::string& deviceId,
                                        const std::vector<std::string>& refs, std::int64_t nowMs)
{
    Transaction tx(*this);
    ensureSpace(userId, nowMs);
    const std::string now = std::to_string(nowMs);
    run("INSERT INTO devices (user_id, device_id, first_seen, last_seen) VALUES ($1, $2, $3, $3)"
        " ON CONFLICT (user_id, device_id) DO UPDATE SET last_seen = excluded.last_seen",
        {userId, deviceId, now});
    run("DELETE FROM attach_refs WHERE user_id = $1 AND device_id = $2", {userId, deviceId});
    for (const std::string& ref : refs)
        run("INSERT INTO attach_refs (user_id, device_id, att_id) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
            {userId, deviceId, ref});
    run("UPDATE devices SET refs_at = $3 WHERE user_id = $1 AND device_id = $2", {userId, deviceId, now});
    tx.commit();
}

std::vector<std::string> PostgresStorage::attachRefs(const std::string& userId, const std::string& deviceId)
{
    reconnectIfBroken();
    const Result result = run("SELECT att_id FROM attach_refs WHERE user_id = $1 AND device_id = $2 ORDER BY att_id",
                              {userId, deviceId});
    std::vector<std::string> refs;
    for (int row = 0; row < result.rows(); ++row)
        refs.push_back(result.text(row, 0));
    return refs;
}

}  // namespace narvelo::relay
