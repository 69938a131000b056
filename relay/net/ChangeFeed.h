#pragma once

#include "core/RelayCore.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

struct pg_conn;

namespace narvelo::relay {

// News of the commits of every relay instance on one PostgreSQL database: a connection of
// its own LISTENs on PostgresStorage::changedChannel and reports the "<user id>
// <revision>" notifications it hears, all those of one wake-up together. When that connection is lost it comes back on its own and reports
// `lost`, since notifications sent in the meantime are gone. Everything, callbacks
// included, runs on the executor it is given, which must be a strand; coming back never
// waits on it for the database (a database that does not answer is given up after
// kConnectLimit and tried again), so the strand's other work goes on meanwhile.
class ChangeFeed {
public:
    using Changed = std::function<void(std::span<const SpaceRevision> news)>;
    using Lost = std::function<void()>;

    // Connects and starts listening before it returns; throws StorageError on failure.
    ChangeFeed(boost::asio::any_io_executor executor, std::string url, Changed changed, Lost lost);
    ~ChangeFeed();
    ChangeFeed(const ChangeFeed&) = delete;
    ChangeFeed& operator=(const ChangeFeed&) = delete;

    void start();
    void stop();

    static constexpr std::chrono::seconds kConnectLimit{15};

private:
    void connect();
    // Connecting anew without blocking: each step waits for the socket on the strand.
    void reconnect();
    void connectStep(int pollingStatus);
    void awaitListening();
    void watchSocket();
    void giveUpConnecting(const std::string& why);
    void wait();
    void readNotifications();
    void disconnect();
    void retryLater();

    boost::asio::any_io_executor m_executor;
    std::string m_url;
    Changed m_changed;
    Lost m_lost;
    pg_conn* m_conn = nullptr;
    std::optional<boost::asio::posix::stream_descriptor> m_socket;
    boost::asio::steady_timer m_retry;
    boost::asio::steady_timer m_connectLimit;
    int m_watchedFd = -1;      // libpq's descriptor that m_socket copies
    std::uint64_t m_attempt = 0;  // the reconnect in progress; callbacks of an older one do nothing
    bool m_stopped = false;
};

}  // namespace narvelo::relay
