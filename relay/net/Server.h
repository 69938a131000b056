#pragma once

#include "core/Limits.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace narvelo::relay {

// The memory a connection needs to read and decode a message of maxMessageBytes: its
// read buffer, its document tree while it is decoded, and the decoded message.
std::size_t connectionMemoryFor(std::size_t maxMessageBytes);

struct ServerOptions {
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = 8787;
    std::filesystem::path databasePath = "relay.sqlite";
    std::filesystem::path blobFolder = "blobs";
    std::size_t pageRecords = limits::defaultPageRecords;
    // Both set: wss:// and https:// on the one port; both empty: ws:// and http://.
    std::filesystem::path tlsCertificate;
    std::filesystem::path tlsKey;

    std::chrono::milliseconds idleTimeout{90'000};     // no frame and no ping from the client
    std::chrono::milliseconds requestTimeout{30'000};  // TLS handshake, request header, each piece of a body
    // From a message's first byte to its last; one still arriving at 16 KiB/s on average
    // gets another period, one slower is closed with 1008.
    std::chrono::milliseconds messageTimeout{60'000};
    std::size_t maxMessageBytes = limits::maxMessageBytes;
    // What one connection may hold for the message it is reading and decoding; 0: what
    // the largest message needs (connectionMemoryFor(maxMessageBytes)).
    std::size_t connectionMemory = 0;
    // What all connections together may hold for their incoming messages. A connection
    // that would pass it is closed with "try again later".
    std::size_t memoryBudget = limits::defaultMemoryBudget;
    // What may wait for one client that does not read (also counted in memoryBudget);
    // beyond it the client is let go.
    std::size_t maxBacklogBytes = limits::maxBacklogBytes;
    // Open connections (HTTP and WebSocket); one more is closed as soon as it is accepted.
    std::size_t maxConnections = limits::defaultMaxConnections;
    unsigned threads = 0;  // 0: up to four, as the machine allows
    // Over PostgreSQL: the longest any one call may wait for the database (a push that
    // cannot be stored in it is answered with an error, which the device retries).
    std::chrono::milliseconds databaseTimeout{15'000};
};

// The network front: one port with the sync WebSocket at "/v1/sync" and the attachment
// blobs at "/v1/att/<id>". It authenticates every request before an upgrade or a body is
// read, hands WebSocket frames to the protocol core and streams blobs to and from disk.
class Server {
public:
    // Opens the database and the blob folder and binds the port; throws on failure.
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::string host() const;
    std::uint16_t port() const;  // the bound port, also when 0 was asked for

    // Open connections (HTTP and WebSocket), and the bytes they hold of the memory budget.
    std::size_t openConnections() const;
    std::size_t memoryHeld() const;

    void start();
    // Stops accepting, closes WebSockets with "going away" and returns once the
    // connections are closed (or after a few seconds). Every acknowledged push is on disk.
    void stop();

    struct Impl;  // defined beside the sessions, which use it

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace narvelo::relay
