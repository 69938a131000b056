#include "PostgresStorage.h"

#include "RejectedAnswer.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <map>
#include <set>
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
        // Nothing has happened yet when BEGIN finds the connection lost: begin again on a new one.
        m_storage.read("BEGIN");
    }
    ~Transaction()
    {
        if (!m_committed && !m_storage.m_abandoned && PQstatus(m_storage.m_conn) == CONNECTION_OK) {
            try {
                m_storage.run("ROLLBACK");
            } catch (const StorageError&) {
                // The connection is given up; the server rolls the transaction back itself.
            }
        }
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

PostgresStorage::PostgresStorage(const std::string& url, std::chrono::milliseconds timeout)
    : m_url(url)
    , m_timeout(timeout)
{
    connect();
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const std::string message = connectionError(m_conn);
        PQfinish(m_conn);
        throw StorageError("cannot connect to the database: " + message);
    }
    try {
        createSchema();
    } catch (...) {
        PQfinish(m_conn);
        throw;
    }
}

void PostgresStorage::connect()
{
    // connect_timeout bounds the whole start of a connection; the server's own
    // statement_timeout ends a statement stuck on a lock.
    const std::string seconds = std::to_string(std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::seconds>(m_timeout + std::chrono::milliseconds(999)).count()));
    const char* keywords[] = {"dbname", "connect_timeout", nullptr};
    const char* values[] = {m_url.c_str(), seconds.c_str(), nullptr};
    m_conn = PQconnectdbParams(keywords, values, 1);
    m_abandoned = false;
    if (PQstatus(m_conn) != CONNECTION_OK || PQsetnonblocking(m_conn, 1) != 0)
        return;
    try {
        run("SET client_min_messages = warning");
        run(("SET statement_timeout = " + std::to_string(m_timeout.count())).c_str());
    } catch (const StorageError&) {
        // The next call finds the connection broken and tries again.
    }
}

PostgresStorage::~PostgresStorage()
{
    PQfinish(m_conn);
}

void PostgresStorage::reconnectIfBroken()
{
    // A server restart, a dropped connection or a call that ran out of time: one attempt
    // to come back before the call fails, so a relay does not need restarting after the
    // database did.
    if (m_abandoned || PQstatus(m_conn) == CONNECTION_BAD) {
        PQfinish(m_conn);
        connect();
    }
}

PostgresStorage::Result PostgresStorage::read(const char* sql, std::initializer_list<std::string> params)
{
    reconnectIfBroken();
    try {
        return run(sql, params);
    } catch (const StorageError&) {
        if (m_abandoned || PQstatus(m_conn) != CONNECTION_BAD)
            throw;  // out of time, or an error of the statement itself
    }
    reconnectIfBroken();
    return run(sql, params);
}

PostgresStorage::Result PostgresStorage::run(const char* sql, std::initializer_list<std::string> params)
{
    if (m_abandoned || PQstatus(m_conn) != CONNECTION_OK)
        throw StorageUnavailable("no connection to the database: " + connectionError(m_conn));
    std::vector<const char*> values;
    std::vector<int> lengths;
    for (const std::string& param : params) {
        values.push_back(param.c_str());
        lengths.push_back(static_cast<int>(param.size()));
    }
    // Sent and awaited without blocking, so that a database that stops answering costs a
    // call no more than the timeout; the connection is then given up.
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    const auto wait = [&](short events) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{PQsocket(m_conn), events, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            m_abandoned = true;
            throw StorageUnavailable("the database did not answer in time");
        }
        if ((fd.revents & POLLIN) && !PQconsumeInput(m_conn))
            throw StorageUnavailable("lost the database: " + connectionError(m_conn));
    };
    if (!PQsendQueryParams(m_conn, sql, static_cast<int>(values.size()), nullptr, values.data(), lengths.data(),
                           nullptr, 0))
        throw StorageUnavailable("lost the database: " + connectionError(m_conn));
    for (int flushed = PQflush(m_conn); flushed != 0; flushed = PQflush(m_conn)) {
        if (flushed < 0)
            throw StorageUnavailable("lost the database: " + connectionError(m_conn));
        wait(POLLIN | POLLOUT);
    }
    PGresult* raw = nullptr;
    for (;;) {
        while (PQisBusy(m_conn))
            wait(POLLIN);
        PGresult* next = PQgetResult(m_conn);
        if (!next)
            break;
        // One statement, one result; an error among several is the one that counts.
        if (raw && PQresultStatus(raw) == PGRES_FATAL_ERROR) {
            PQclear(next);
            continue;
        }
        PQclear(raw);
        raw = next;
    }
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
    const Result result = read("SELECT latest_rev FROM spaces WHERE user_id = $1", {userId});
    return result.rows() ? result.integer(0, 0) : 0;
}

RecordPage PostgresStorage::readRecords(const std::string& userId, std::int64_t afterRev, std::int64_t upToRev,
                                        std::size_t maxRecords, std::size_t maxBytes)
{
    RecordPage page;
    if (maxRecords == 0)
        return page;
    const Result result = read("SELECT id, rev, updated_at, order_key, deleted, device_id, nonce, ciphertext"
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

// The text form of a PostgreSQL array, built element by element: every element quoted,
// with its quotes and backslashes escaped, so any text (order keys included) goes whole.
class ArrayText {
public:
    void add(std::string_view item)
    {
        m_text += m_text.size() > 1 ? ",\"" : "\"";
        for (const char c : item) {
            if (c == '"' || c == '\\')
                m_text += '\\';
            m_text += c;
        }
        m_text += '"';
    }
    bool empty() const { return m_text.size() == 1; }
    std::string text() const { return m_text + "}"; }

private:
    std::string m_text = "{";
};

}  // namespace

std::vector<RecordPage> PostgresStorage::readChanges(std::span<const ChangeRange> ranges, std::size_t maxRecords,
                                                     std::size_t maxBytes)
{
    std::vector<RecordPage> pages(ranges.size());
    if (ranges.empty() || maxRecords == 0)
        return pages;
    ArrayText users, after, upTo;
    for (const ChangeRange& range : ranges) {
        users.add(range.userId);
        after.add(std::to_string(range.afterRev));
        upTo.add(std::to_string(range.upToRev));
    }
    // First the heads of up to maxRecords + 1 records per range (the one more tells that
    // the range goes on) with their size so far over all ranges, without the ciphertext;
    // then the whole records only for those within the size, so a catch-up of many spaces
    // is one round trip and never reads more than it sends.
    const Result result = read(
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
        {users.text(), after.text(), upTo.text(),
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
    // The whole batch in a fixed number of statements, however many pushes and ops it
    // holds: a round trip costs far more than the rows, and the spaces stay locked (and
    // the other instances waiting) for as short as possible.
    struct Space {
        std::int64_t locked = 0;
        std::int64_t latest = 0;
        std::int64_t bytesDelta = 0;
    };
    // Sorted, so that the row locks are always taken in one order and two instances
    // cannot deadlock.
    std::map<std::string, Space> spaces;
    for (const PushRequest& push : pushes)
        spaces.emplace(push.userId, Space{});

    Transaction tx(*this);
    {
        // Creates the spaces or takes their row locks, held until the commit: another
        // instance pushing into one of them waits here, then reads the revision this
        // batch leaves.
        ArrayText users;
        for (const auto& [userId, space] : spaces)
            users.add(userId);
        const Result locked = run("INSERT INTO spaces (user_id, created_at)"
                                  " SELECT u, $2 FROM unnest($1::text[]) WITH ORDINALITY AS t(u, n) ORDER BY n"
                                  " ON CONFLICT (user_id) DO UPDATE SET latest_rev = spaces.latest_rev"
                                  " RETURNING user_id, latest_rev",
                                  {users.text(), std::to_string(nowMs)});
        for (int row = 0; row < locked.rows(); ++row) {
            Space& space = spaces.at(locked.text(row, 0));
            space.locked = space.latest = locked.integer(row, 1);
        }
    }

    // What deciding the ops needs of the records they name, without the ciphertext: the
    // stored version first, then each version this batch accepts.
    Heads heads;
    {
        // The names viewed in the pushes, which outlive the map.
        std::set<std::pair<std::string_view, std::string_view>> named;
        ArrayText users, ids;
        for (const PushRequest& push : pushes) {
            for (const RecordOp& op : push.ops) {
                if (named.emplace(push.userId, op.id).second) {
                    users.add(push.userId);
                    ids.add(op.id);
                }
            }
        }
        const Result found =
            run("SELECT r.user_id, r.id, r.rev, r.updated_at, r.device_id, octet_length(r.id) + octet_length(r.order_key)"
                " + octet_length(r.device_id) + octet_length(r.nonce) + octet_length(r.ciphertext)"
                " FROM unnest($1::text[], $2::text[]) AS k(user_id, id)"
                " JOIN records r ON r.user_id = k.user_id AND r.id = k.id",
                {users.text(), ids.text()});
        for (int row = 0; row < found.rows(); ++row) {
            const std::string userId = found.text(row, 0);
            const std::string id = found.text(row, 1);
            const auto name = named.find({userId, id});
            if (name == named.end())
                throw StorageError("the database answered for a record nobody asked for");
            heads.emplace(*name, Head{found.integer(row, 2), found.integer(row, 3), found.text(row, 4),
                                      found.integer(row, 5), nullptr});
        }
    }

    std::vector<PushOutcome> outcomes;
    outcomes.reserve(pushes.size());
    for (const PushRequest& push : pushes) {
        Space& space = spaces.at(push.userId);
        outcomes.push_back(applyPush(push, heads, space.latest, space.bytesDelta));
    }

    // Each record as the batch leaves it: the last accepted version of every id.
    ArrayText users, ids, revs, stamps, keys, deleted, devices, nonces, ciphertexts;
    for (const auto& [key, head] : heads) {
        if (!head.accepted)
            continue;
        const RecordOp& op = *head.accepted;
        users.add(key.first);
        ids.add(op.id);
        revs.add(std::to_string(head.rev));
        stamps.add(std::to_string(op.updatedAt));
        keys.add(op.orderKey);
        deleted.add(std::to_string(op.deleted));
        devices.add(op.deviceId);
        nonces.add(op.nonce);
        ciphertexts.add(op.ciphertext);
    }
    if (!users.empty())
        run("INSERT INTO records (user_id, id, rev, updated_at, order_key, deleted, device_id, nonce, ciphertext)"
            " SELECT * FROM unnest($1::text[], $2::text[], $3::bigint[], $4::bigint[], $5::text[], $6::integer[],"
            " $7::text[], $8::text[], $9::text[])"
            " ON CONFLICT (user_id, id) DO UPDATE SET rev = excluded.rev, updated_at = excluded.updated_at,"
            " order_key = excluded.order_key, deleted = excluded.deleted, device_id = excluded.device_id,"
            " nonce = excluded.nonce, ciphertext = excluded.ciphertext",
            {users.text(), ids.text(), revs.text(), stamps.text(), keys.text(), deleted.text(), devices.text(),
             nonces.text(), ciphertexts.text()});

    ArrayText changedUsers, latest, deltas;
    std::string notices;  // "<user id> <revision>" per changed space, one per line
    for (const auto& [userId, space] : spaces) {
        if (space.latest == space.locked)
            continue;
        changedUsers.add(userId);
        latest.add(std::to_string(space.latest));
        deltas.add(std::to_string(space.bytesDelta));
        notices.append(userId).append(" ").append(std::to_string(space.latest)).append("\n");
    }
    if (!notices.empty()) {
        run("UPDATE spaces SET latest_rev = v.rev, record_bytes = record_bytes + v.delta"
            " FROM unnest($1::text[], $2::bigint[], $3::bigint[]) AS v(user_id, rev, delta)"
            " WHERE spaces.user_id = v.user_id",
            {changedUsers.text(), latest.text(), deltas.text()});
        // Sent by the server at the commit, in commit order, and only if it commits.
        run("SELECT pg_notify($1, n) FROM unnest(string_to_array(rtrim($2, E'\\n'), E'\\n')) AS n",
            {changedChannel, notices});
    }
    tx.commit();
    return outcomes;
}

PushOutcome PostgresStorage::applyPush(const PushRequest& push, Heads& heads, std::int64_t& latest,
                                       std::int64_t& bytesDelta)
{
    PushOutcome outcome;
    outcome.prevRev = latest;
    outcome.ops.reserve(push.ops.size());
    RejectedAnswer rejected(outcome.rejected, push.rejectedBytes);

    for (const RecordOp& op : push.ops) {
        const auto found = heads.find({push.userId, op.id});
        Head* current = found == heads.end() ? nullptr : &found->second;

        const OpOutcome::Kind kind = current
            ? judgeOp(op, current->rev, current->updatedAt, current->deviceId)
            : OpOutcome::Kind::Accepted;
        if (kind == OpOutcome::Kind::Accepted) {
            ++latest;
            const auto size = static_cast<std::int64_t>(storedSize(op));
            bytesDelta += size - (current ? current->size : 0);
            heads[{push.userId, op.id}] = Head{latest, op.updatedAt, op.deviceId, size, &op};
            outcome.ops.push_back({OpOutcome::Kind::Accepted, latest, op.updatedAt});
            outcome.accepted.push_back(withRevision(op, latest));
        } else if (kind == OpOutcome::Kind::Repeated) {
            outcome.ops.push_back({OpOutcome::Kind::Repeated, current->rev, current->updatedAt});
        } else {
            outcome.ops.push_back({OpOutcome::Kind::Rejected, current->rev, current->updatedAt});
            if (rejected.wants(op.id, current->rev))
                rejected.add(op.id, current->accepted ? withRevision(*current->accepted, current->rev)
                                                      : readRecord(push.userId, op.id));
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
    // One statement for the whole set: up to 100,000 ids, each a round trip otherwise.
    ArrayText ids;
    for (const std::string& ref : refs)
        ids.add(ref);
    if (!ids.empty())
        run("INSERT INTO attach_refs (user_id, device_id, att_id) SELECT $1, $2, unnest($3::text[])"
            " ON CONFLICT DO NOTHING",
            {userId, deviceId, ids.text()});
    run("UPDATE devices SET refs_at = $3 WHERE user_id = $1 AND device_id = $2", {userId, deviceId, now});
    tx.commit();
}

std::vector<std::string> PostgresStorage::attachRefs(const std::string& userId, const std::string& deviceId)
{
    const Result result = read("SELECT att_id FROM attach_refs WHERE user_id = $1 AND device_id = $2 ORDER BY att_id",
                              {userId, deviceId});
    std::vector<std::string> refs;
    for (int row = 0; row < result.rows(); ++row)
        refs.push_back(result.text(row, 0));
    return refs;
}

}  // namespace narvelo::relay
