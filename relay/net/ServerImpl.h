#pragma once

// What the server's parts share: the Impl that owns them, and the kinds of connection it
// keeps. Private to the server: included by its own files only.

#include "Server.h"

#include "core/Auth.h"
#include "core/BlobStore.h"
#include "core/MemoryBudget.h"
#include "core/RelayCore.h"
#include "ChangeFeed.h"
#include "StorageWorkers.h"
#include "core/PostgresStorage.h"
#include "core/SqliteStorage.h"
#include "core/Validation.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace narvelo::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;

// The server's own kinds, seen by its files only.
namespace front {

constexpr std::string_view kSyncPath = "/v1/sync";
constexpr std::string_view kAttachmentPrefix = "/v1/att/";
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBodyChunk = 256 * 1024;
constexpr std::size_t kReadPiece = 1024 * 1024;
constexpr std::size_t kFirstReadPiece = 16 * 1024;  // what a connection waiting for a message holds
// The pace below which a message that outlasts its deadline is given up: 32 MiB in about
// half an hour, a slow mobile line's worth.
constexpr double kMinMessageBytesPerSecond = 16 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr auto kStopGrace = std::chrono::seconds(5);
constexpr auto kStopCloseWait = std::chrono::seconds(1);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// A client given up on gets this long to take its close frame; a client that does not read
// never gets to it, and its socket is closed so that what it held is let go.
constexpr auto kLetGoGrace = std::chrono::seconds(2);

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template<class Stream>
constexpr bool isTls = std::is_same_v<Stream, TlsStream>;

template<class Text>
std::string_view view(const Text& text)
{
    return {text.data(), text.size()};
}

// Something the server closes when it stops.
class Closable {
public:
    virtual ~Closable() = default;
    virtual void shutdown() = 0;
};

// A WebSocket session as the core-driving code sees it, whatever its stream.
class SyncConnection : public Outlet, public Closable {
public:
    virtual const Identity& identity() const = 0;
    RelayCore::ConnectionId connectionId = 0;  // used on the core strand only
};

struct CoreEvent {
    enum class Kind { Open, Frame, Written, Close };
    Kind kind;
    std::shared_ptr<SyncConnection> connection;
    wire::ClientMessage message;  // for a Frame
};

bool isStorageFull(const std::system_error& error)
{
    return error.code() == std::errc::no_space_on_device || error.code().value() == EDQUOT;
}

}  // namespace front

using namespace front;

struct Server::Impl {
    explicit Impl(ServerOptions serverOptions);
    ~Impl();

    void start();
    void stop();
    void accept();
    template<class Stream>
    void startSession(tcp::socket socket);

    void registerSession(Closable* session, std::weak_ptr<Closable> handle);
    bool atConnectionLimit();
    void unregisterSession(Closable* session);

    // Every call into the core goes through here: events are queued and the core strand
    // takes all that have arrived at once, then commits the pushes among them together.
    void postCore(CoreEvent event);
    void drain();
    void retryCatchUp();

    ServerOptions options;
    // Outlives the sessions, which give their share back when they go.
    MemoryBudget memoryBudget;
    std::size_t connectionMemory;

    // Declared first, destroyed last: sessions unregister themselves when they die.
    std::mutex sessionsMutex;
    std::unordered_map<Closable*, std::weak_ptr<Closable>> sessions;

    std::unique_ptr<Storage> storage;  // the core's reads, on the core strand
    BlobStore blobs;
    asio::io_context ioc;
    asio::strand<asio::io_context::executor_type> coreStrand;
    // The core's writes: threads and connections of their own, answering on the core strand.
    StorageWorkers storageWorkers;
    RelayCore core;
    // While a read of other instances' changes keeps failing (a lost or frozen database), it
    // is tried again every second until every connection has every change.
    asio::steady_timer catchUpRetry;
    std::optional<asio::ssl::context> tls;

    std::mutex inboxMutex;
    std::vector<CoreEvent> inbox;
    bool drainScheduled = false;
    // Sessions the core knows, kept alive until the core has been told that they closed.
    std::unordered_map<RelayCore::ConnectionId, std::shared_ptr<SyncConnection>> live;

    // With a database shared by several instances: their commits, heard on the core strand.
    std::optional<ChangeFeed> changeFeed;
    tcp::acceptor acceptor;
    asio::steady_timer acceptPause;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    std::atomic<bool> stopping{false};
};

}  // namespace narvelo::relay
