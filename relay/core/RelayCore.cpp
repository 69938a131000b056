#include "RelayCore.h"

#include "WireJson.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <utility>

namespace narvelo::relay {

namespace {

constexpr std::string_view kStorageFailedText = "サーバーで保存できませんでした";
// Connection ids start at 1: a change from elsewhere has no origin to leave out.
constexpr RelayCore::ConnectionId kNoConnection = 0;

}  // namespace

RelayCore::RelayCore(Storage& storage, CoreOptions options)
    : m_storage(storage)
    , m_options(std::move(options))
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

RelayCore::ConnectionId RelayCore::open(const Identity& identity, Outlet& outlet)
{
    const ConnectionId id = m_nextId++;
    try {
        m_storage.touchDevice(identity.userId, identity.deviceId, now());
    } catch (const StorageError& error) {
        std::fprintf(stderr, "[relay] cannot register a device: %s\n", error.what());
        outlet.drop();
        return id;
    }
    m_connections.emplace(id, Connection{identity, &outlet, false, std::nullopt, {}, 0});
    m_spaces[identity.userId].push_back(id);
    outlet.readNext();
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
        if (space->second.empty())
            m_spaces.erase(space);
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
        try {
            m_storage.replaceAttachRefs(connection->identity.userId, connection->identity.deviceId, refs->refs, now());
        } catch (const StorageError& error) {
            std::fprintf(stderr, "[relay] cannot store attachment references: %s\n", error.what());
            sendError(*connection, wire::storageError, std::nullopt, kStorageFailedText);
        }
        connection->outlet->readNext();
    }
}

void RelayCore::startAnswer(Connection& connection, std::int64_t since)
{
    try {
        connection.paging = Paging{m_storage.latestRev(connection.identity.userId), std::max<std::int64_t>(since, 0)};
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
    if (m_pending.empty())
        return;
    const std::vector<PendingPush> batch = std::exchange(m_pending, {});
    const std::vector<PushRequest> requests = std::exchange(m_pendingRequests, {});

    try {
        const std::vector<PushOutcome> outcomes = m_storage.applyPushes(requests, now());
        for (std::size_t i = 0; i < batch.size(); ++i)
            deliver(batch[i], requests[i], outcomes[i]);
        return;
    } catch (const StorageError& error) {
        std::fprintf(stderr, "[relay] cannot write %zu push(es) together: %s\n", batch.size(), error.what());
    }
    // The shared transaction failed as a whole. Write the pushes one by one, so that one
    // push the storage cannot take does not cost the others theirs.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        try {
            const std::vector<PushOutcome> outcome = m_storage.applyPushes(std::span(&requests[i], 1), now());
            deliver(batch[i], requests[i], outcome.front());
        } catch (const StorageError& error) {
            std::fprintf(stderr, "[relay] cannot write a push: %s\n", error.what());
            fail(batch[i]);
        }
    }
}

void RelayCore::deliver(const PendingPush& push, const PushRequest& request, const PushOutcome& outcome)
{
    if (Connection* connection = find(push.connection)) {
        std::vector<wire::Accepted> accepted;
        for (std::size_t i = 0; i < outcome.ops.size(); ++i) {
            const OpOutcome& op = outcome.ops[i];
            if (op.kind != OpOutcome::Kind::Rejected)
                accepted.push_back({request.ops[i].id, op.rev, op.updatedAt});
        }
        // Each current record goes once, and no more than a page of them: ops whose id is
        // not answered stay queued on the device, which pushes them again and then learns
        // the rest.
        connection->outlet->send(makeFrame(wire::encodePushResult(push.pushId, accepted, outcome.rejected)));
        connection->outlet->readNext();
    }
    if (!outcome.accepted.empty())
        broadcast(request.userId, push.connection, makeChangedFrame(outcome.prevRev, outcome.accepted));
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
    if (!records.empty())
        broadcast(userId, kNoConnection, makeChangedFrame(prevRev, records));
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
