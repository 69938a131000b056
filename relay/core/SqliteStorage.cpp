#include "SqliteStorage.h"

#include "RejectedAnswer.h"
#include "SqliteWriteTurns.h"

#include <sqlite3.h>

#include <optional>
#include <string_view>
#include <system_error>

namespace narvelo::relay {

namespace {

// Indexes into kStatements; each statement is prepared once and reused.
enum StatementIndex {
    InsertSpace,
    SelectLatestRev,
    SelectRecord,
    SelectRecordHead,
    SelectRecordSize,
    UpsertRecord,
    UpdateSpace,
    SelectPage,
    UpsertDevice,
    DeleteRefs,
    InsertRef,
    StampRefs,
    SelectRefs,
    InsertText,
    DeleteText,
    SelectTextExists,
    StatementCount,
};

// A record's ciphertext: in the row itself, or, for the texts of a large push, in the
// record_texts row it names.
#define NARVELO_RECORD_TEXT \
    "coalesce((SELECT body FROM record_texts WHERE record_texts.text_id = records.text_id), ciphertext)"

constexpr const char* kStatements[StatementCount] = {
    "INSERT INTO spaces (user_id, created_at) VALUES (?1, ?2) ON CONFLICT DO NOTHING",
    "SELECT latest_rev FROM spaces WHERE user_id = ?1",
    "SELECT rev, updated_at, order_key, deleted, device_id, nonce, " NARVELO_RECORD_TEXT " FROM records"
    " WHERE user_id = ?1 AND id = ?2",
    // What deciding an op needs, without the ciphertext: a push that names a large record
    // many times reads it only where it has to.
    "SELECT rev, updated_at, device_id, text_id FROM records WHERE user_id = ?1 AND id = ?2",
    // Device id, nonce and ciphertext are ASCII: their length in characters is in bytes.
    "SELECT length(CAST(id AS BLOB)) + length(CAST(order_key AS BLOB)) + length(device_id) + length(nonce)"
    // A text kept apart has its length beside it: SQLite counts a text's characters by reading it.
    " + coalesce((SELECT chars FROM record_texts WHERE record_texts.text_id = records.text_id), length(ciphertext))"
    " FROM records WHERE user_id = ?1 AND id = ?2",
    "INSERT INTO records (user_id, id, rev, updated_at, order_key, deleted, device_id, nonce, ciphertext, text_id)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
    " ON CONFLICT (user_id, id) DO UPDATE SET rev = excluded.rev, updated_at = excluded.updated_at,"
    " order_key = excluded.order_key, deleted = excluded.deleted, device_id = excluded.device_id,"
    " nonce = excluded.nonce, ciphertext = excluded.ciphertext, text_id = excluded.text_id",
    "UPDATE spaces SET latest_rev = ?2, record_bytes = record_bytes + ?3 WHERE user_id = ?1",
    "SELECT id, rev, updated_at, order_key, deleted, device_id, nonce, " NARVELO_RECORD_TEXT " FROM records"
    " WHERE user_id = ?1 AND rev > ?2 AND rev <= ?3 ORDER BY rev LIMIT ?4",
    ("INSERT INTO devices (user_id, device_id, first_seen, last_seen) VALUES (?1, ?2, ?3, ?3)"
     " ON CONFLICT (user_id, device_id) DO UPDATE SET last_seen = excluded.last_seen"),
    "DELETE FROM attach_refs WHERE user_id = ?1 AND device_id = ?2",
    "INSERT INTO attach_refs (user_id, device_id, att_id) VALUES (?1, ?2, ?3) ON CONFLICT DO NOTHING",
    "UPDATE devices SET refs_at = ?3 WHERE user_id = ?1 AND device_id = ?2",
    "SELECT att_id FROM attach_refs WHERE user_id = ?1 AND device_id = ?2 ORDER BY att_id",
    "INSERT INTO record_texts (body, chars) VALUES (?1, ?2)",
    "DELETE FROM record_texts WHERE text_id = ?1",
    "SELECT 1 FROM record_texts WHERE text_id = ?1",
};

#undef NARVELO_RECORD_TEXT

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS spaces (
  user_id TEXT PRIMARY KEY CHECK (length(user_id) = 64),
  latest_rev INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  record_bytes INTEGER NOT NULL DEFAULT 0,
  blob_bytes INTEGER NOT NULL DEFAULT 0,
  allowed INTEGER NOT NULL DEFAULT 1) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS records (
  user_id TEXT NOT NULL REFERENCES spaces(user_id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  rev INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  order_key TEXT NOT NULL,
  deleted INTEGER NOT NULL CHECK (deleted IN (0, 1)),
  device_id TEXT NOT NULL,
  nonce TEXT NOT NULL,
  ciphertext TEXT NOT NULL,
  text_id INTEGER,
  PRIMARY KEY (user_id, id)) WITHOUT ROWID;
CREATE UNIQUE INDEX IF NOT EXISTS records_by_rev ON records (user_id, rev);
CREATE TABLE IF NOT EXISTS record_texts (text_id INTEGER PRIMARY KEY, body TEXT NOT NULL, chars INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS devices (
  user_id TEXT NOT NULL REFERENCES spaces(user_id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  refs_at INTEGER,
  PRIMARY KEY (user_id, device_id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS attach_refs (
  user_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  att_id TEXT NOT NULL CHECK (length(att_id) = 32),
  PRIMARY KEY (user_id, device_id, att_id),
  FOREIGN KEY (user_id, device_id) REFERENCES devices ON DELETE CASCADE) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS attach_refs_by_att ON attach_refs (user_id, att_id);
CREATE TABLE IF NOT EXISTS blobs (
  user_id TEXT NOT NULL REFERENCES spaces(user_id) ON DELETE CASCADE,
  att_id TEXT NOT NULL,
  size INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  last_get INTEGER,
  PRIMARY KEY (user_id, att_id)) WITHOUT ROWID;
INSERT INTO meta (key, value) VALUES ('schema_version', '2') ON CONFLICT DO NOTHING;
)sql";

// What a database of the first version lacks: where a record's text may be kept instead.
constexpr const char* kFromVersion1 = R"sql(
ALTER TABLE records ADD COLUMN text_id INTEGER;
UPDATE meta SET value = '2' WHERE key = 'schema_version';
)sql";

// Needs the text_id column, so it comes after the step from version 1.
constexpr const char* kTextIndex =
    "CREATE INDEX IF NOT EXISTS records_by_text ON records (text_id) WHERE text_id IS NOT NULL";

[[noreturn]] void fail(sqlite3* db, std::string_view what)
{
    throw StorageError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

std::size_t storedSize(const RecordOp& op)
{
    return op.id.size() + op.orderKey.size() + op.deviceId.size() + op.nonce.size() + op.ciphertext.size();
}

// A push with more ciphertext than this has its texts written ahead of its commit, in
// transactions of about kStageChars each: SQLite writes one transaction at a time, and a
// small push waiting for its turn then waits for one such step, not for the whole push.
constexpr std::size_t kStagedPushChars = 1024 * 1024;
constexpr std::size_t kStageChars = 512 * 1024;
// Texts let go by a commit are deleted after it, this many to a transaction (deleting one
// reads it through, up to 1 MiB).
constexpr std::size_t kUnlinkBatch = 4;
// The write-ahead log is copied into the database once it holds this many pages (SQLite's
// own default), by the connection that wrote last, outside its turn.
constexpr int kCheckpointPages = 1000;

// A row of record_texts, or none (0: SQLite's row ids start at 1), bound as NULL.
struct TextId {
    std::int64_t rowid = 0;
};

}  // namespace

// A prepared statement; reset (and its bindings cleared) at the end of every use,
// so that no statement keeps a read transaction open between calls.
class SqliteStorage::Statement {
public:
    Statement(sqlite3* db, const char* sql)
        : m_db(db)
    {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr) != SQLITE_OK)
            fail(db, "prepare");
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, std::string_view text)
    {
        check(sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
    }
    void bind(int index, std::int64_t value) { check(sqlite3_bind_int64(m_stmt, index, value)); }
    void bind(int index, TextId id) { check(id.rowid ? sqlite3_bind_int64(m_stmt, index, id.rowid) : sqlite3_bind_null(m_stmt, index)); }

    // True while a row is available.
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail(m_db, "step");
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    std::string text(int column) const
    {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
                    : std::string();
    }
    void reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            fail(m_db, "bind");
    }

    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

namespace {

// Resets a borrowed statement at the end of the scope, also when a step throws.
template<typename S>
class ScopedReset {
public:
    explicit ScopedReset(S& statement)
        : m_statement(statement)
    {
    }
    ~ScopedReset() { m_statement.reset(); }
    ScopedReset(const ScopedReset&) = delete;
    ScopedReset& operator=(const ScopedReset&) = delete;

private:
    S& m_statement;
};

// Binds `args` to the parameters 1, 2, ... of a borrowed statement, runs it once and resets
// it, also when the step throws.
template<typename S, typename... Args>
void runOnce(S& statement, const Args&... args)
{
    ScopedReset reset(statement);
    int index = 0;
    (statement.bind(++index, args), ...);
    statement.step();
}

}  // namespace

class SqliteStorage::Transaction {
public:
    // The process's connections to the file take turns first; IMMEDIATE then takes the
    // write lock at once (against other processes), so a writer never fails half-way on a
    // busy lock.
    explicit Transaction(SqliteStorage& storage)
        : m_storage(storage)
    {
        m_storage.m_turns->take();
        try {
            m_storage.execute("BEGIN IMMEDIATE");
        } catch (...) {
            m_storage.m_turns->give();
            throw;
        }
    }
    ~Transaction()
    {
        if (!m_finished) {
            sqlite3_exec(m_storage.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            m_storage.m_turns->give();
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit()
    {
        m_storage.execute("COMMIT");
        m_finished = true;
        m_storage.m_turns->give();
        m_storage.checkpointIfDue();
    }

private:
    SqliteStorage& m_storage;
    bool m_finished = false;
};

SqliteStorage::SqliteStorage(const std::filesystem::path& file)
{
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    const int rc = sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        throw StorageError("cannot open " + file.string() + ": " + message);
    }
    try {
        sqlite3_extended_result_codes(m_db, 1);
        bool first = false;
        m_turns = SqliteWriteTurns::forFile(file, first);
        execute("PRAGMA busy_timeout = 5000");
        {
            // journal_mode answers with the mode in force; anything else than "wal" means the
            // file system refused it and commits would not be what we promise.
            Statement mode(m_db, "PRAGMA journal_mode = WAL");
            if (!mode.step() || mode.text(0) != "wal")
                throw StorageError("cannot switch " + file.string() + " to WAL mode");
        }
        execute("PRAGMA synchronous = FULL");
        execute("PRAGMA foreign_keys = ON");
        // Freed pages of replaced texts are not overwritten with zeros: they hold ciphertext
        // only, and zeroing a replaced 1 MiB text would write as much as the text itself.
        execute("PRAGMA secure_delete = FAST");
        // Replaces SQLite's own checkpoint after each commit, which would run inside the
        // writer's turn: see checkpointIfDue.
        sqlite3_wal_hook(
            m_db,
            [](void* self, sqlite3*, const char*, int pages) {
                static_cast<SqliteStorage*>(self)->m_walPages = pages;
                return SQLITE_OK;
            },
            this);
        createSchema(first);
        m_statements.resize(StatementCount);
    } catch (...) {
        m_statements.clear();
        sqlite3_close(m_db);
        throw;
    }
}

SqliteStorage::~SqliteStorage()
{
    m_statements.clear();
    sqlite3_close(m_db);
}

void SqliteStorage::execute(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(m_db);
        sqlite3_free(error);
        throw StorageError(message);
    }
}

void SqliteStorage::createSchema(bool firstConnection)
{
    Transaction tx(*this);
    execute(kSchema);
    Statement version(m_db, "SELECT value FROM meta WHERE key = 'schema_version'");
    const std::string found = version.step() ? version.text(0) : std::string();
    version.reset();
    if (found == "1")
        execute(kFromVersion1);
    else if (found != std::to_string(schemaVersion))
        throw StorageError("the database was written by another version of the relay");
    execute(kTextIndex);
    // Texts written ahead of a commit that never came (the process ended between the two)
    // belong to no record. Only while no other connection of this process may be writing some.
    if (firstConnection)
        execute("DELETE FROM record_texts WHERE NOT EXISTS"
                " (SELECT 1 FROM records WHERE records.text_id = record_texts.text_id)");
    tx.commit();
}

void SqliteStorage::checkpointIfDue()
{
    if (m_walPages < kCheckpointPages)
        return;
    m_walPages = 0;
    // PASSIVE: copies what no reader still needs and never waits; another connection's
    // commit meanwhile goes on. A busy answer leaves it to the next commit.
    sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

SqliteStorage::Statement& SqliteStorage::statement(int index)
{
    auto& slot = m_statements[static_cast<std::size_t>(index)];
    if (!slot)
        slot = std::make_unique<Statement>(m_db, kStatements[index]);
    return *slot;
}

void SqliteStorage::ensureSpace(const std::string& userId, std::int64_t nowMs)
{
    runOnce(statement(InsertSpace), userId, nowMs);
}

void SqliteStorage::touchDevice(const std::string& userId, const std::string& deviceId, std::int64_t nowMs)
{
    Transaction tx(*this);
    ensureSpace(userId, nowMs);
    runOnce(statement(UpsertDevice), userId, deviceId, nowMs);
    tx.commit();
}

std::int64_t SqliteStorage::latestRev(const std::string& userId)
{
    Statement& s = statement(SelectLatestRev);
    ScopedReset reset(s);
    s.bind(1, userId);
    return s.step() ? s.integer(0) : 0;
}

RecordPage SqliteStorage::readRecords(const std::string& userId, std::int64_t afterRev, std::int64_t upToRev,
                                      std::size_t maxRecords, std::size_t maxBytes)
{
    RecordPage page;
    if (maxRecords == 0)
        return page;
    Statement& s = statement(SelectPage);
    ScopedReset reset(s);
    s.bind(1, userId);
    s.bind(2, afterRev);
    s.bind(3, upToRev);
    s.bind(4, static_cast<std::int64_t>(maxRecords) + 1);  // one more tells whether the page is the last
    std::size_t bytes = 0;
    while (s.step()) {
        StoredRecord record{s.text(0), s.integer(1), s.integer(2), s.text(3), static_cast<int>(s.integer(4)),
                            s.text(5), s.text(6), s.text(7)};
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

std::vector<PushOutcome> SqliteStorage::applyPushes(std::span<const PushRequest> pushes, std::int64_t nowMs)
{
    const TextIds staged = stageTexts(pushes);
    std::vector<PushOutcome> outcomes;
    outcomes.reserve(pushes.size());
    try {
        Transaction tx(*this);
        for (std::size_t i = 0; i < pushes.size(); ++i)
            outcomes.push_back(applyPush(pushes[i], staged[i], nowMs));
        tx.commit();
    } catch (...) {
        // Nothing of the commit was kept: every text written for it belongs to no record.
        m_unlinked.clear();
        for (const std::vector<std::int64_t>& ids : staged)
            for (std::int64_t id : ids)
                m_unlinked.push_back(id);
        deleteUnlinkedTexts();
        throw;
    }
    // Outside the try: once committed, the staged texts belong to records, and nothing
    // failing from here on may delete them.
    fillAcceptedTexts(pushes, outcomes);
    deleteUnlinkedTexts();
    return outcomes;
}

void SqliteStorage::fillAcceptedTexts(std::span<const PushRequest> pushes, std::span<PushOutcome> outcomes)
{
    for (std::size_t i = 0; i < pushes.size(); ++i) {
        std::size_t accepted = 0;
        for (std::size_t op = 0; op < outcomes[i].ops.size(); ++op) {
            if (outcomes[i].ops[op].kind == OpOutcome::Kind::Accepted)
                outcomes[i].accepted[accepted++].ciphertext = pushes[i].ops[op].ciphertext;
        }
    }
}

SqliteStorage::TextIds SqliteStorage::stageTexts(std::span<const PushRequest> pushes)
{
    TextIds ids(pushes.size());
    try {
        std::optional<Transaction> tx;
        std::size_t chars = 0;
        for (std::size_t i = 0; i < pushes.size(); ++i) {
            if (ciphertextBytes(pushes[i]) <= kStagedPushChars)
                continue;
            for (const RecordOp& op : pushes[i].ops) {
                if (!tx)
                    tx.emplace(*this);
                runOnce(statement(InsertText), op.ciphertext, static_cast<std::int64_t>(op.ciphertext.size()));
                ids[i].push_back(sqlite3_last_insert_rowid(m_db));
                chars += op.ciphertext.size();
                if (chars >= kStageChars) {
                    tx->commit();
                    tx.reset();
                    chars = 0;
                }
            }
        }
        if (tx)
            tx->commit();
    } catch (...) {
        // The last step's texts went with its transaction; the ones before are deleted.
        m_unlinked.clear();
        for (const std::vector<std::int64_t>& pushIds : ids)
            m_unlinked.insert(m_unlinked.end(), pushIds.begin(), pushIds.end());
        deleteUnlinkedTexts();
        throw;
    }
    return ids;
}

void SqliteStorage::deleteUnlinkedTexts()
{
    std::vector<std::int64_t> ids = std::move(m_unlinked);
    m_unlinked.clear();
    // Best effort: a text left behind belongs to no record and goes when the file is next opened.
    try {
        for (std::size_t from = 0; from < ids.size(); from += kUnlinkBatch) {
            Transaction tx(*this);
            for (std::size_t i = from; i < std::min(ids.size(), from + kUnlinkBatch); ++i)
                runOnce(statement(DeleteText), ids[i]);
            tx.commit();
        }
    } catch (const StorageError&) {
    }
}

PushOutcome SqliteStorage::applyPush(const PushRequest& push, std::span<const std::int64_t> textIds,
                                     std::int64_t nowMs)
{
    ensureSpace(push.userId, nowMs);
    PushOutcome outcome;
    outcome.prevRev = latestRev(push.userId);
    outcome.ops.reserve(push.ops.size());
    std::int64_t latest = outcome.prevRev;
    std::int64_t bytesDelta = 0;
    RejectedAnswer rejected(outcome.rejected, push.rejectedBytes);

    for (std::size_t index = 0; index < push.ops.size(); ++index) {
        const RecordOp& op = push.ops[index];
        // Where the op's text was written ahead of this commit, if it was.
        const TextId textId{textIds.empty() ? 0 : textIds[index]};
        struct Head {
            std::int64_t rev;
            std::int64_t updatedAt;
            std::string deviceId;
            TextId textId;
        };
        std::optional<Head> current;
        {
            Statement& s = statement(SelectRecordHead);
            ScopedReset reset(s);
            s.bind(1, push.userId);
            s.bind(2, op.id);
            if (s.step())
                current = Head{s.integer(0), s.integer(1), s.text(2), TextId{s.integer(3)}};
        }

        const OpOutcome::Kind kind = current
            ? judgeOp(op, current->rev, current->updatedAt, current->deviceId)
            : OpOutcome::Kind::Accepted;
        if (kind == OpOutcome::Kind::Accepted) {
            if (textId.rowid && !textExists(textId.rowid))
                throw StorageError("a text written ahead of its commit is gone");  // another process swept it
            if (current) {
                bytesDelta -= static_cast<std::int64_t>(storedSizeOf(push.userId, op.id));
                if (current->textId.rowid)
                    m_unlinked.push_back(current->textId.rowid);
            }
            ++latest;
            runOnce(statement(UpsertRecord), push.userId, op.id, latest, op.updatedAt, op.orderKey,
                    static_cast<std::int64_t>(op.deleted), op.deviceId, op.nonce,
                    textId.rowid ? std::string_view("") : std::string_view(op.ciphertext), textId);
            bytesDelta += static_cast<std::int64_t>(storedSize(op));
            outcome.ops.push_back({OpOutcome::Kind::Accepted, latest, op.updatedAt});
            // The text is copied in after the commit (fillAcceptedTexts), outside the turn.
            outcome.accepted.push_back(
                StoredRecord{op.id, latest, op.updatedAt, op.orderKey, op.deleted, op.deviceId, op.nonce, {}});
        } else if (kind == OpOutcome::Kind::Repeated) {
            outcome.ops.push_back({OpOutcome::Kind::Repeated, current->rev, current->updatedAt});
            if (textId.rowid)
                m_unlinked.push_back(textId.rowid);
        } else {
            if (textId.rowid)
                m_unlinked.push_back(textId.rowid);
            outcome.ops.push_back({OpOutcome::Kind::Rejected, current->rev, current->updatedAt});
            if (rejected.wants(op.id, current->rev))
                rejected.add(op.id, readRecord(push.userId, op.id));
        }
    }

    if (latest != outcome.prevRev) {
        runOnce(statement(UpdateSpace), push.userId, latest, bytesDelta);
    }
    return outcome;
}

bool SqliteStorage::textExists(std::int64_t rowid)
{
    Statement& s = statement(SelectTextExists);
    ScopedReset reset(s);
    s.bind(1, rowid);
    return s.step();
}

StoredRecord SqliteStorage::readRecord(const std::string& userId, const std::string& id)
{
    Statement& s = statement(SelectRecord);
    ScopedReset reset(s);
    s.bind(1, userId);
    s.bind(2, id);
    if (!s.step())
        throw StorageError("a record vanished during its push");
    return StoredRecord{id,        s.integer(0), s.integer(1), s.text(2), static_cast<int>(s.integer(3)),
                        s.text(4), s.text(5),    s.text(6)};
}

std::size_t SqliteStorage::storedSizeOf(const std::string& userId, const std::string& id)
{
    Statement& s = statement(SelectRecordSize);
    ScopedReset reset(s);
    s.bind(1, userId);
    s.bind(2, id);
    return s.step() ? static_cast<std::size_t>(s.integer(0)) : 0;
}

void SqliteStorage::replaceAttachRefs(const std::string& userId, const std::string& deviceId,
                                      const std::vector<std::string>& refs, std::int64_t nowMs)
{
    Transaction tx(*this);
    ensureSpace(userId, nowMs);
    runOnce(statement(UpsertDevice), userId, deviceId, nowMs);
    runOnce(statement(DeleteRefs), userId, deviceId);
    Statement& insert = statement(InsertRef);
    for (const std::string& ref : refs)
        runOnce(insert, userId, deviceId, ref);
    runOnce(statement(StampRefs), userId, deviceId, nowMs);
    tx.commit();
}

std::vector<std::string> SqliteStorage::attachRefs(const std::string& userId, const std::string& deviceId)
{
    Statement& s = statement(SelectRefs);
    ScopedReset reset(s);
    s.bind(1, userId);
    s.bind(2, deviceId);
    std::vector<std::string> refs;
    while (s.step())
        refs.push_back(s.text(0));
    return refs;
}

}  // namespace narvelo::relay
