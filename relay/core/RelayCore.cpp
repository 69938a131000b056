#include "RelayCore.h"

#include "WireJson.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <span>
#include <unordered_set>
#include <utility>

namespace narvelo::relay {

namespace {

constexpr std::string_view kStorageFailedText = "サーバーで保存できませんでした";
// Connection ids start at 1: a change from elsewhere has no origin to leave out.
constexpr RelayCore::ConnectionId kNoConnection = 0;
// A push whose sealed bodies pass this takes a while to write.
constexpr std::size_t kLargePushBytes = 1024 * 1024;

}  // namespace

// A batch of pushes on its way through the storage. Everything a storage connection
// fills in is built there (the answers, and the change for the space's other devices), so
// that the core's thread only hands frames on.
struct RelayCore::Commit {
    std::vector<PendingPush> pushes;
    std::vector<PushRequest> requests;
    std::vector<bool> wanted;  // whether a change of the push's space would reach anybody here
    std::int64_t now = 0;
    std::vector<std::optional<PushOutcome>> outcomes;  // none: the push could not be written
    std::vector<Frame> answers;
    std::vector<std::optional<Frame>> changes;
    bool large = false;  // holds a push of more than kLargePushBytes
    std::size_t charged = 0;  // taken from the memory budget for the storage's copies
};

RelayCore::RelayCore(Storage& storage, CoreOptions options, StorageWork* work)
    : m_storage(storage)
    , m_options(std::move(options))
    , m_work(work)
{
    m_options.pageRecords = std::max<std::size_t>(m_options.pageRecords, 1);
}

std::int64_t RelayCore::now() const
{
    if (m_options.clock)
        return m_options.clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

RelayCore::Connection* RelayCore::find(ConnectionId id)
{
    const auto it = m_connections.find(id);
    return it == m_connections.end() ? nullptr : &it->second;
}

void RelayCore::runWrite(std::function<void(Storage&)> job, std::function<void()> done)
{
    if (m_work) {
        m_work->run(std::move(job), std::move(done));
        return;
    }
    job(m_storage);
    done();
}

bool RelayCore::hasListeners(const std::string& userId) const
{
    // Only a connection that said hello gets changes, and a hello gives its space a cursor.
    return m_passedOn.contains(userId);
}

RelayCore::ConnectionId RelayCore::open(const Identity& identity, Outlet& outlet)
{
    const ConnectionId id = m_nextId++;
    m_connections.emplace(id, Connection{identity, &outlet, false, std::nullopt, {}, 0, std::nullopt});
    m_spaces[identity.userId].push_back(id);
    auto failed = std::make_shared<bool>(false);
    runWrite(
        [identity, failed, stamp = now()](Storage& storage) {
            try {
                storage.touchDevice(identity.userId, identity.deviceId, stamp);
            } catch (const StorageError& error) {
                std::fprintf(stderr, "[relay] cannot register a device: %s\n", error.what());
                *failed = true;
            }
        },
        [this, id, failed] {
            if (*failed)
                drop(id);
            else if (Connection* connection = find(id))
                connection->outlet->readNext();
        });
    return id;
}

void RelayCore::close(ConnectionId id)
{
    const auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    const auto space = m_spaces.find(it->second.identity.userId);
    if (space != m_spaces.end()) {
        std::erase(space->second, id);
        if (space->second.empty()) {
            m_passedOn.erase(space->first);
            m_spaces.erase(space);
        }
    }
    m_connections.erase(it);
}

void RelayCore::drop(ConnectionId id)
{
    if (Connection* connection = find(id)) {
        Outlet& outlet = *connection->outlet;
        close(id);
        outlet.drop();
    }
}

void RelayCore::sendError(Connection& connection, std::string_view code, const std::optional<std::string>& pushId,
                          std::string_view message)
{
    connection.outlet->send(makeFrame(wire::encodeError(code, pushId, message)));
}

void RelayCore::receive(ConnectionId id, std::string_view text)
{
    if (find(id))
        receive(id, wire::decodeClientMessage(text));
}

void RelayCore::receive(ConnectionId id, wire::ClientMessage message)
{
    Connection* connection = find(id);
    if (!connection)
        return;
    if (auto* refusal = std::get_if<wire::Refusal>(&message)) {
        sendError(*connection, refusal->code, refusal->pushId, refusal->message);
        connection->outlet->readNext();
    } else if (auto* hello = std::get_if<wire::Hello>(&message)) {
        // The space's snapshot waits for its running commit, whose changes the other
        // connections here must get from that commit, not from the snapshot's gap.
        if (m_committing.contains(connection->identity.userId))
            connection->helloSince = hello->since;
        else
            startAnswer(*connection, hello->since);
    } else if (auto* push = std::get_if<wire::Push>(&message)) {
        if (push->ops.empty()) {
            connection->outlet->send(makeFrame(wire::encodePushResult(push->pushId, {}, {})));
            connection->outlet->readNext();
            return;
        }
        m_pending.push_back(PendingPush{id, std::move(push->pushId)});
        m_pendingRequests.push_back(PushRequest{connection->identity.userId, std::move(push->ops), m_options.pageBytes});
    } else if (auto* refs = std::get_if<wire::AttachRefs>(&message)) {
        auto failed = std::make_shared<bool>(false);
        runWrite(
            [identity = connection->identity, list = std::move(refs->refs), failed, stamp = now()](Storage& storage) {
                try {
                    storage.replaceAttachRefs(identity.userId, identity.deviceId, list, stamp);
                } catch (const StorageError& error) {
                    std::fprintf(stderr, "[relay] cannot store attachment references: %s\n", error.what());
                    *failed = true;
                }
            },
            [this, id, failed] {
                Connection* connection = find(id);
                if (!connection)
                    return;
                if (*failed)
                    sendError(*connection, wire::storageError, std::nullopt, kStorageFailedText);
                connection->outlet->readNext();
            });
    }
}

void RelayCore::startAnswer(Connection& connection, std::int64_t since)
{
    const std::string& userId = connection.identity.userId;
    try {
        const std::int64_t snapshot = m_storage.latestRev(userId);
        // The other connections here first get what this answer will cover, so that the
        // space has one cursor: every change from now on follows the snapshot.
        if (const auto it = m_passedOn.find(userId); it == m_passedOn.end())
            m_passedOn.emplace(userId, snapshot);
        else if (it->second < snapshot && !fillGap(userId, snapshot))
            throw StorageError("cannot read the changes before a hello answer");
        // Filling may have passed on revisions after the snapshot: the answer covers them too.
        connection.paging = Paging{std::max(snapshot, m_passedOn[userId]), std::max<std::int64_t>(since, 0)};
    } catch (const StorageError& error) {
        std::fprintf(stderr, "[relay] cannot read a space: %s\n", error.what());
        sendError(connection, wire::storageError, std::nullopt, kStorageFailedText);
        connection.outlet->readNext();
        return;
    }
    // From here on, changes committed after the snapshot are held for this connection and
    // follow the last page; a record superseded while the answer is paged therefore still
    // reaches the client, as the newer version in one of those changes.
    sendPage(connection);
}

void RelayCore::sendPage(Connection& connection)
{
    Paging& paging = *connection.paging;
    RecordPage page;
    try {
        page = m_storage.readRecords(connection.identity.userId, paging.cursor, paging.snapshot,
                                     m_options.pageRecords, m_options.pageBytes);
    } catch (const StorageError& error) {
        std::fprintf(stderr, "[relay] cannot read records: %s\n", error.what());
        sendError(connection, wire::storageError, std::nullopt, kStorageFailedText);
        finishAnswer(connection);
        return;
    }
    if (!page.records.empty())
        paging.cursor = page.records.back().rev;
    connection.outlet->send(makeFrame(wire::encodeRecords(page.records, paging.snapshot, page.more), page.more));
    if (!page.more)
        finishAnswer(connection);
}

void RelayCore::finishAnswer(Connection& connection)
{
    connection.paging.reset();
    connection.subscribed = true;
    for (Frame& frame : connection.held)
        connection.outlet->send(std::move(frame));
    connection.held.clear();
    connection.heldBytes = 0;
    connection.outlet->readNext();
}

void RelayCore::written(ConnectionId id)
{
    Connection* connection = find(id);
    if (connection && connection->paging)
        sendPage(*connection);
}

void RelayCore::commit()
{
    const std::size_t slots = m_work ? std::max<std::size_t>(m_work->commitSlots(), 1) : 1;
    if (m_pending.empty() || m_commitsRunning >= slots)
        return;
    // Large pushes never take the last slot: devices pushing a few lines are not held up
    // behind several large pushes being written at once.
    const bool largeFits = slots == 1 || m_largeCommitsRunning + 1 < slots;
    auto batch = std::make_shared<Commit>();
    std::vector<PendingPush> waiting;
    std::vector<PushRequest> waitingRequests;
    for (std::size_t i = 0; i < m_pending.size(); ++i) {
        const std::size_t bytes = ciphertextBytes(m_pendingRequests[i]);
        const bool large = bytes > kLargePushBytes;
        const std::size_t charge = large && m_options.budget ? bytes * m_options.storeCopies : 0;
        const auto fitsMemory = [&] {
            if (charge == 0 || m_options.budget->take(charge))
                return true;
            if (m_commitsRunning > 0 || !batch->pushes.empty())
                return false;  // a commit running or starting now makes room
            m_options.budget->force(charge);
            return true;
        };
        if (m_committing.contains(m_pendingRequests[i].userId) || (large && !largeFits) || !fitsMemory()) {
            waiting.push_back(std::move(m_pending[i]));
            waitingRequests.push_back(std::move(m_pendingRequests[i]));
        } else {
            batch->pushes.push_back(std::move(m_pending[i]));
            batch->requests.push_back(std::move(m_pendingRequests[i]));
            batch->large = batch->large || large;
            batch->charged += charge;
        }
    }
    m_pending = std::move(waiting);
    m_pendingRequests = std::move(waitingRequests);
    if (batch->pushes.empty())
        return;
    for (const PushRequest& request : batch->requests) {
        m_committing.insert(request.userId);
        batch->wanted.push_back(hasListeners(request.userId));
    }
    batch->now = now();
    ++m_commitsRunning;
    if (batch->large)
        ++m_largeCommitsRunning;
    runWrite([batch](Storage& storage) { write(storage, *batch); }, [this, batch] { committed(*batch); });
}

void RelayCore::write(Storage& storage, Commit& commit)
{
    const std::size_t count = commit.requests.size();
    commit.outcomes.assign(count, std::nullopt);
    try {
        std::vector<PushOutcome> outcomes = storage.applyPushes(commit.requests, commit.now);
        for (std::size_t i = 0; i < count; ++i)
            commit.outcomes[i] = std::move(outcomes[i]);
    } catch (const StorageUnavailable& error) {
        // Every push would fail alike: each device hears of it and pushes again.
        std::fprintf(stderr, "[relay] cannot write %zu push(es): %s\n", count, error.what());
    } catch (const StorageError& error) {
        std::fprintf(stderr, "[relay] cannot write %zu push(es) together: %s\n", count, error.what());
        // The shared transaction failed as a whole. Write the pushes one by one, so that
        // one push the storage cannot take does not cost the others theirs.
        for (std::size_t i = 0; i < count; ++i) {
            try {
                commit.outcomes[i] = std::move(storage.applyPushes(std::span(&commit.requests[i], 1), commit.now).front());
            } catch (const StorageError& single) {
                std::fprintf(stderr, "[relay] cannot write a push: %s\n", single.what());
            }
        }
    }
    commit.answers.resize(count);
    commit.changes.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        PushRequest& request = commit.requests[i];
        if (const std::optional<PushOutcome>& outcome = commit.outcomes[i]) {
            std::vector<wire::Accepted> accepted;
            for (std::size_t op = 0; op < outcome->ops.size(); ++op) {
                const OpOutcome& result = outcome->ops[op];
                if (result.kind != OpOutcome::Kind::Rejected)
                    accepted.push_back({request.ops[op].id, result.rev, result.updatedAt});
            }
            // Each current record goes once, and no more than a page of them: ops whose id
            // is not answered stay queued on the device, which pushes them again and then
            // learns the rest.
            commit.answers[i] = makeFrame(wire::encodePushResult(commit.pushes[i].pushId, accepted, outcome->rejected));
            if (commit.wanted[i] && !outcome->accepted.empty())
                commit.changes[i] = makeChangedFrame(outcome->prevRev, outcome->accepted);
        }
        // The ops are stored (or failed) and answered: what they held is let go now.
        request.ops = {};
    }
}

void RelayCore::committed(Commit& batch)
{
    --m_commitsRunning;
    if (batch.large)
        --m_largeCommitsRunning;
    if (batch.charged > 0)
        m_options.budget->give(std::exchange(batch.charged, 0));
    for (const PushRequest& request : batch.requests)
        m_committing.erase(request.userId);
    // Other instances may have committed into these spaces since the changes last passed
    // on here: those gaps are read for all spaces together first, so that passing on this
    // batch's own changes finds them filled. Only up to each space's first push: the later
    // ones follow on from this batch's own.
    std::vector<SpaceRevision> gaps;
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < batch.pushes.size(); ++i) {
        const std::optional<PushOutcome>& outcome = batch.outcomes[i];
        if (outcome && !outcome->accepted.empty() && seen.insert(batch.requests[i].userId).second)
            gaps.push_back({batch.requests[i].userId, outcome->prevRev});
    }
    catchUp(gaps);
    for (std::size_t i = 0; i < batch.pushes.size(); ++i) {
        if (batch.outcomes[i])
            deliver(batch.pushes[i], batch.requests[i], *batch.outcomes[i], std::move(batch.answers[i]),
                    std::move(batch.changes[i]));
        else
            fail(batch.pushes[i]);
    }
    // What waited for these spaces' commits: news of other instances, hellos, pushes.
    std::vector<SpaceRevision> news;
    std::vector<std::pair<ConnectionId, std::int64_t>> hellos;
    for (const PushRequest& request : batch.requests) {
        const std::string& userId = request.userId;
        if (m_committing.contains(userId))
            continue;
        if (const auto it = m_deferredNews.find(userId); it != m_deferredNews.end()) {
            news.push_back({userId, it->second});
            m_deferredNews.erase(it);
        }
        if (const auto space = m_spaces.find(userId); space != m_spaces.end()) {
            for (ConnectionId id : space->second) {
                Connection& connection = m_connections.at(id);
                if (connection.helloSince)
                    hellos.emplace_back(id, *std::exchange(connection.helloSince, std::nullopt));
            }
        }
    }
    catchUp(news);
    for (const auto& [id, since] : hellos) {
        if (Connection* connection = find(id))
            startAnswer(*connection, since);
    }
    commit();
}

void RelayCore::deliver(const PendingPush& push, const PushRequest& request, const PushOutcome& outcome, Frame answer,
                        std::optional<Frame> change)
{
    if (Connection* connection = find(push.connection)) {
        connection->outlet->send(std::move(answer));
        connection->outlet->readNext();
    }
    if (!outcome.accepted.empty())
        passOn(request.userId, push.connection, outcome.prevRev, outcome.accepted, std::move(change));
}

void RelayCore::fail(const PendingPush& push)
{
    if (Connection* connection = find(push.connection)) {
        sendError(*connection, wire::storageError, push.pushId, kStorageFailedText);
        connection->outlet->readNext();
    }
}

void RelayCore::publish(const std::string& userId, std::int64_t prevRev, const std::vector<StoredRecord>& records)
{
    passOn(userId, kNoConnection, prevRev, records, std::nullopt);
}

void RelayCore::catchUp(const std::string& userId, std::int64_t rev)
{
    const SpaceRevision news{userId, rev};
    catchUp(std::span(&news, 1));
}

void RelayCore::catchUp(std::span<const SpaceRevision> news)
{
    std::unordered_map<std::string, std::int64_t> behind;
    for (const SpaceRevision& item : news) {
        const auto it = m_passedOn.find(item.userId);
        if (it == m_passedOn.end() || it->second >= item.rev)
            continue;  // nobody here to tell, or told already
        if (m_committing.contains(item.userId)) {
            // The space's own commit may be among the news: its devices hear it from the
            // commit's answer first, and the rest once that is passed on.
            std::int64_t& deferred = m_deferredNews[item.userId];
            deferred = std::max(deferred, item.rev);
            continue;
        }
        std::int64_t& target = behind[item.userId];
        target = std::max(target, item.rev);
    }
    fillGaps(std::move(behind));
}

void RelayCore::catchUpAll()
{
    m_behind = false;
    std::vector<SpaceRevision> news;
    for (const auto& [userId, rev] : m_passedOn) {
        try {
            news.push_back({userId, m_storage.latestRev(userId)});
        } catch (const StorageError& error) {
            std::fprintf(stderr, "[relay] cannot read a space: %s\n", error.what());
            m_behind = true;
            return;  // the next try reads them all
        }
    }
    catchUp(news);
}

void RelayCore::fillGaps(std::unordered_map<std::string, std::int64_t> behind)
{
    while (!behind.empty()) {
        std::vector<ChangeRange> ranges;
        ranges.reserve(behind.size());
        for (const auto& [userId, rev] : behind) {
            const auto it = m_passedOn.find(userId);
            if (it != m_passedOn.end() && it->second < rev)
                ranges.push_back({userId, it->second, rev});
        }
        std::vector<RecordPage> pages;
        try {
            pages = m_storage.readChanges(ranges, m_options.pageRecords, m_options.pageBytes);
        } catch (const StorageError& error) {
            // The cursors stay: the next try reads from them again.
            std::fprintf(stderr, "[relay] cannot read changes of other instances: %s\n", error.what());
            m_behind = true;
            return;
        }
        std::unordered_map<std::string, std::int64_t> still;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const ChangeRange& range = ranges[i];
            RecordPage& page = pages.at(i);
            const auto it = m_passedOn.find(range.userId);  // a broadcast may have dropped the space
            if (it == m_passedOn.end() || it->second != range.afterRev)
                continue;
            if (!page.records.empty()) {
                it->second = page.records.back().rev;
                broadcast(range.userId, kNoConnection, makeChangedFrame(range.afterRev, page.records));
                if (page.more)
                    still.emplace(range.userId, range.upToRev);
            } else if (page.more) {
                still.emplace(range.userId, range.upToRev);  // the read's size ran out before this space
            } else {
                // Every revision up to the target was replaced by a newer one: the slow path
                // reads on past it.
                fillGap(range.userId, range.upToRev);
            }
        }
        behind = std::move(still);
    }
}

bool RelayCore::fillGap(const std::string& userId, std::int64_t rev)
{
    auto it = m_passedOn.find(userId);
    while (it != m_passedOn.end() && it->second < rev) {
        RecordPage page;
        try {
            page = m_storage.readRecords(userId, it->second, rev, m_options.pageRecords, m_options.pageBytes);
        } catch (const StorageError& error) {
            std::fprintf(stderr, "[relay] cannot read changes of another instance: %s\n", error.what());
            m_behind = true;
            return false;
        }
        if (page.records.empty()) {
            // Every revision up to `rev` was replaced by a newer one of the same record: send
            // those, so that the next change still follows on from the cursor.
            try {
                page = m_storage.readRecords(userId, it->second, std::numeric_limits<std::int64_t>::max(),
                                             m_options.pageRecords, m_options.pageBytes);
            } catch (const StorageError& error) {
                std::fprintf(stderr, "[relay] cannot read changes of another instance: %s\n", error.what());
                m_behind = true;
                return false;
            }
            if (page.records.empty()) {
                it->second = rev;
                break;
            }
        }
        const std::int64_t prevRev = std::exchange(it->second, page.records.back().rev);
        broadcast(userId, kNoConnection, makeChangedFrame(prevRev, page.records));
        it = m_passedOn.find(userId);  // a broadcast may drop the space's last connection
    }
    return true;
}

void RelayCore::passOn(const std::string& userId, ConnectionId origin, std::int64_t prevRev,
                       const std::vector<StoredRecord>& records, std::optional<Frame> built)
{
    if (records.empty())
        return;
    auto it = m_passedOn.find(userId);
    if (it == m_passedOn.end())
        return;  // nobody here has said hello in the space: nobody to tell
    if (it->second < prevRev && !fillGap(userId, prevRev))
        return;  // the next change or catch-up reads from the cursor again
    it = m_passedOn.find(userId);
    if (it == m_passedOn.end())
        return;
    const std::int64_t passed = it->second;
    if (passed >= records.back().rev)
        return;
    it->second = records.back().rev;
    if (passed <= prevRev) {
        broadcast(userId, origin, built ? std::move(*built) : makeChangedFrame(prevRev, records));
        return;
    }
    std::vector<StoredRecord> fresh;
    for (const StoredRecord& record : records) {
        if (record.rev > passed)
            fresh.push_back(record);
    }
    broadcast(userId, origin, makeChangedFrame(passed, fresh));
}

void RelayCore::broadcast(const std::string& userId, ConnectionId origin, const Frame& frame)
{
    const auto space = m_spaces.find(userId);
    if (space == m_spaces.end())
        return;
    std::vector<ConnectionId> overflowed;
    for (ConnectionId id : space->second) {
        if (id == origin)
            continue;
        Connection& connection = m_connections.at(id);
        if (connection.paging) {
            connection.held.push_back(frame);
            connection.heldBytes += frame.size();
            if (connection.heldBytes > m_options.heldBytes)
                overflowed.push_back(id);
        } else if (connection.subscribed) {
            connection.outlet->send(frame);
        }
    }
    // A client that stopped reading its answer while the space kept changing would hold
    // the relay's memory without bound; it reconnects and asks again instead.
    for (ConnectionId id : overflowed)
        drop(id);
}

}  // namespace narvelo::relay
