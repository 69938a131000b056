#pragma once

#include "Auth.h"
#include "Frame.h"
#include "Limits.h"
#include "MemoryBudget.h"
#include "Records.h"
#include "Storage.h"
#include "WireJson.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace narvelo::relay {

// How the protocol reaches one client. The network front implements it over a WebSocket;
// tests implement it with a list. All calls come from the thread that drives the core.
class Outlet {
public:
    virtual ~Outlet() = default;
    // Queues one message for the client; messages leave in call order (changes waiting
    // back to back may leave joined, see joinChanges).
    virtual void send(Frame frame) = 0;
    // The last frame received from the client is fully handled: read the next one.
    virtual void readNext() = 0;
    // The relay gives the connection up; the front closes it. Nothing more is sent.
    virtual void drop() = 0;
};

// Where the core's writes run. The core hands each write here with what to do once it is
// done; `done` runs on the core's thread. The default (no StorageWork) runs a write at
// once on the core's own storage; the network front runs them on threads with storage
// connections of their own, so that a large commit never holds up the other clients.
class StorageWork {
public:
    virtual ~StorageWork() = default;
    virtual void run(std::function<void(Storage&)> job, std::function<void()> done) = 0;
    // Commits that may run at once (on different connections). Pushes into one space are
    // never among them twice: its next commit starts once the one before has been answered.
    virtual std::size_t commitSlots() const = 0;
};

struct CoreOptions {
    std::size_t pageRecords = limits::defaultPageRecords;
    std::size_t pageBytes = limits::maxPageBytes;
    std::size_t heldBytes = limits::maxBacklogBytes;  // changes held back for a client while it is paged
    std::function<std::int64_t()> clock;               // ms since 1970; the system clock when empty
    // Where the copies the storage makes of a large push while storing it are counted (the
    // decoded push itself is counted by its connection): `storeCopies` times its ciphertext.
    // A large push that does not fit waits for the commits running, so that many large
    // pushes at once are written a few at a time instead of growing the relay's memory;
    // with none running it goes anyway.
    MemoryBudget* budget = nullptr;
    std::size_t storeCopies = 1;
};

// The sync protocol, free of sockets: it takes the text frames of authenticated
// connections and answers through their outlets. Single-threaded.
//
// Messages of one connection are handled one at a time: the core asks for the next one
// (Outlet::readNext) only when the previous one is finished. A hello is answered page by
// page, each page produced when the one before has been written, so a large space never
// sits in memory at once. Valid pushes wait for commit(), which writes every waiting push
// in one transaction: pushes from many devices share one disk sync.
// A space and a revision another instance committed it up to.
struct SpaceRevision {
    std::string userId;
    std::int64_t rev = 0;
};

class RelayCore {
public:
    using ConnectionId = std::uint64_t;

    // `storage` serves the reads; writes go through `work` (on `storage` itself when none).
    explicit RelayCore(Storage& storage, CoreOptions options = {}, StorageWork* work = nullptr);

    // Registers an authenticated connection and asks for its first frame; when the
    // storage fails the outlet is dropped instead.
    ConnectionId open(const Identity& identity, Outlet& outlet);
    void receive(ConnectionId id, std::string_view text);
    // A message already decoded: the network front decodes on the connection's own
    // thread, so that a large message does not hold up every other client.
    void receive(ConnectionId id, wire::ClientMessage message);
    // The frame sent with notifyWritten has left: continue the answer in progress.
    void written(ConnectionId id);
    // Starts writing the waiting pushes; once written they are answered and their changes
    // sent to the other devices (at once without a StorageWork). Pushes into a space with a
    // commit still running wait for its answer, so a space's pushes are written, answered
    // and passed on in the order they came.
    void commit();
    // The connection is gone. Its waiting push, if any, is still written.
    void close(ConnectionId id);
    // Records that another relay instance sharing the storage committed in one push, with
    // the space's revision before them: passed on to every subscribed connection of the
    // space here, exactly like a push from a connection of this instance. Revisions this
    // instance has passed on already are left out, and a gap before them is read from the
    // storage first, so that every connection sees each revision once and in order.
    void publish(const std::string& userId, std::int64_t prevRev, const std::vector<StoredRecord>& records);
    // Another instance sharing the storage committed the space up to `rev`: passes on what
    // this instance has not, read from the storage. A missed call is made up by the next one
    // for the space (it reads from the last revision passed on), or by catchUpAll.
    void catchUp(const std::string& userId, std::int64_t rev);
    // catchUp for several spaces at once, as the news of one wake-up arrives: the storage
    // is read for all of them together, so passing on many spaces' changes costs a few
    // round trips rather than one per space.
    void catchUp(std::span<const SpaceRevision> news);
    // catchUp for every space with connections here, to its newest revision: after news of
    // other instances' commits may have been lost.
    void catchUpAll();
    // A read of changes failed: some connection may lack a change until catchUpAll has
    // succeeded, which the front retries while this holds.
    bool behind() const { return m_behind; }

    std::size_t pendingPushes() const { return m_pending.size(); }
    std::size_t commitsRunning() const { return m_commitsRunning; }

private:
    struct Paging {
        std::int64_t snapshot = 0;  // the space's revision when the hello arrived: the answer's latestRev
        std::int64_t cursor = 0;    // the last revision sent
    };

    struct Connection {
        Identity identity;
        Outlet* outlet = nullptr;
        bool subscribed = false;  // has finished a hello: receives the other devices' changes
        std::optional<Paging> paging;
        std::vector<Frame> held;  // changes committed while this connection is being paged
        std::size_t heldBytes = 0;
        std::optional<std::int64_t> helloSince;  // a hello waiting for the space's running commit
    };

    // Who is waiting for a push in m_pendingRequests at the same index.
    struct PendingPush {
        ConnectionId connection = 0;
        std::string pushId;
    };

    Connection* find(ConnectionId id);
    std::int64_t now() const;
    void sendError(Connection& connection, std::string_view code, const std::optional<std::string>& pushId,
                   std::string_view message);
    void startAnswer(Connection& connection, std::int64_t since);
    void sendPage(Connection& connection);
    void finishAnswer(Connection& connection);
    struct Commit;
    // Runs on a storage connection, maybe away from the core's thread: touches nothing of the core.
    static void write(Storage& storage, Commit& commit);
    void committed(Commit& commit);
    void deliver(const PendingPush& push, const PushRequest& request, const PushOutcome& outcome, Frame answer,
                 std::optional<Frame> change);
    void fail(const PendingPush& push);
    // Runs `job` through the StorageWork, or at once on the core's storage.
    void runWrite(std::function<void(Storage&)> job, std::function<void()> done);
    // Whether a change of the space would reach anybody here now.
    bool hasListeners(const std::string& userId) const;
    void broadcast(const std::string& userId, ConnectionId origin, const Frame& frame);
    // Passes committed records on in revision order: a gap since the last revision passed
    // on is read from the storage first, revisions passed on already are left out.
    // `built` is the change as a frame, when it was made beforehand from prevRev and records.
    void passOn(const std::string& userId, ConnectionId origin, std::int64_t prevRev,
                const std::vector<StoredRecord>& records, std::optional<Frame> built);
    // Reads and passes on what the spaces have after their last passed-on revision, up to
    // the revisions given, reading all of them together.
    void fillGaps(std::unordered_map<std::string, std::int64_t> behind);
    // Reads and passes on what the space has after its last passed-on revision, up to `rev`.
    // False when the storage failed (the cursor stays where the reading stopped).
    bool fillGap(const std::string& userId, std::int64_t rev);
    void drop(ConnectionId id);

    Storage& m_storage;
    CoreOptions m_options;
    StorageWork* m_work = nullptr;
    std::size_t m_commitsRunning = 0;
    std::size_t m_largeCommitsRunning = 0;
    bool m_behind = false;
    std::unordered_set<std::string> m_committing;  // spaces with a commit running
    // News of other instances' commits into spaces with a commit running: read once it is answered.
    std::unordered_map<std::string, std::int64_t> m_deferredNews;
    ConnectionId m_nextId = 1;
    std::unordered_map<ConnectionId, Connection> m_connections;
    std::unordered_map<std::string, std::vector<ConnectionId>> m_spaces;
    // Per space with a connection that said hello: the newest revision passed on to (or
    // covered by the hello answers of) its connections here. Several instances commit into
    // one storage, so a commit's revisions need not follow the last ones seen here.
    std::unordered_map<std::string, std::int64_t> m_passedOn;
    std::vector<PendingPush> m_pending;
    std::vector<PushRequest> m_pendingRequests;
};

}  // namespace narvelo::relay
