#include "ChangeFeed.h"

#include "core/PostgresStorage.h"

#include <libpq-fe.h>

#include <boost/asio/post.hpp>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace narvelo::relay {

namespace {

constexpr std::chrono::seconds kRetryPause{1};

}  // namespace

ChangeFeed::ChangeFeed(boost::asio::any_io_executor executor, std::string url, Changed changed, Lost lost)
    : m_executor(std::move(executor))
    , m_url(std::move(url))
    , m_changed(std::move(changed))
    , m_lost(std::move(lost))
    , m_retry(m_executor)
    , m_connectLimit(m_executor)
{
    connect();
}

ChangeFeed::~ChangeFeed()
{
    disconnect();
}

void ChangeFeed::connect()
{
    m_conn = PQconnectdb(m_url.c_str());
    std::string error;
    if (PQstatus(m_conn) != CONNECTION_OK) {
        error = PQerrorMessage(m_conn);
    } else {
        PGresult* result = PQexec(m_conn, (std::string("LISTEN ") + PostgresStorage::changedChannel).c_str());
        if (PQresultStatus(result) != PGRES_COMMAND_OK)
            error = PQresultErrorMessage(result);
        PQclear(result);
    }
    if (error.empty() && PQsetnonblocking(m_conn, 1) != 0)
        error = PQerrorMessage(m_conn);
    if (!error.empty()) {
        PQfinish(m_conn);
        m_conn = nullptr;
        throw StorageError("cannot listen for other instances' changes: " + error);
    }
    watchSocket();
}

void ChangeFeed::watchSocket()
{
    // The descriptor stays libpq's: Asio gets a copy to wait on. While connecting, libpq
    // may move on to another address with a new descriptor.
    if (m_socket && m_watchedFd == PQsocket(m_conn))
        return;
    if (m_socket) {
        boost::system::error_code ignored;
        m_socket->close(ignored);
    }
    m_watchedFd = PQsocket(m_conn);
    m_socket.emplace(m_executor, ::dup(m_watchedFd));
}

void ChangeFeed::reconnect()
{
    ++m_attempt;
    m_conn = PQconnectStart(m_url.c_str());
    if (!m_conn || PQstatus(m_conn) == CONNECTION_BAD) {
        giveUpConnecting(m_conn ? PQerrorMessage(m_conn) : "out of memory");
        return;
    }
    m_connectLimit.expires_after(kConnectLimit);
    m_connectLimit.async_wait([this, attempt = m_attempt](boost::system::error_code ec) {
        if (ec || m_stopped || attempt != m_attempt)
            return;
        giveUpConnecting("the database did not answer in time");
    });
    connectStep(PGRES_POLLING_WRITING);
}

void ChangeFeed::connectStep(int pollingStatus)
{
    if (pollingStatus == PGRES_POLLING_FAILED) {
        giveUpConnecting(PQerrorMessage(m_conn));
        return;
    }
    if (pollingStatus == PGRES_POLLING_OK) {
        if (PQsetnonblocking(m_conn, 1) != 0
            || !PQsendQuery(m_conn, (std::string("LISTEN ") + PostgresStorage::changedChannel).c_str())) {
            giveUpConnecting(PQerrorMessage(m_conn));
            return;
        }
        PQflush(m_conn);  // a LISTEN fits the socket's buffer: what is left goes with the next call
        awaitListening();
        return;
    }
    watchSocket();
    const auto direction = pollingStatus == PGRES_POLLING_READING ? boost::asio::posix::stream_descriptor::wait_read
                                                                  : boost::asio::posix::stream_descriptor::wait_write;
    m_socket->async_wait(direction, [this, attempt = m_attempt](boost::system::error_code ec) {
        if (m_stopped || attempt != m_attempt || ec == boost::asio::error::operation_aborted || !m_conn)
            return;
        connectStep(PQconnectPoll(m_conn));
    });
}

void ChangeFeed::awaitListening()
{
    watchSocket();
    m_socket->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                         [this, attempt = m_attempt](boost::system::error_code ec) {
        if (m_stopped || attempt != m_attempt || ec == boost::asio::error::operation_aborted || !m_conn)
            return;
        if (!PQconsumeInput(m_conn) || PQflush(m_conn) < 0) {
            giveUpConnecting(PQerrorMessage(m_conn));
            return;
        }
        if (PQisBusy(m_conn)) {
            awaitListening();
            return;
        }
        std::string error;
        while (PGresult* result = PQgetResult(m_conn)) {
            if (PQresultStatus(result) != PGRES_COMMAND_OK)
                error = PQresultErrorMessage(result);
            PQclear(result);
        }
        if (!error.empty()) {
            giveUpConnecting(error);
            return;
        }
        ++m_attempt;  // connected: the limit's timer no longer applies
        m_connectLimit.cancel();
        // Whatever was committed while nobody listened is read from the storage.
        m_lost();
        wait();
    });
}

void ChangeFeed::giveUpConnecting(const std::string& why)
{
    std::fprintf(stderr, "[relay] cannot listen for other instances' changes: %s\n", why.c_str());
    ++m_attempt;
    m_connectLimit.cancel();
    disconnect();
    retryLater();
}

void ChangeFeed::disconnect()
{
    if (m_socket) {
        boost::system::error_code ignored;
        m_socket->close(ignored);
        m_socket.reset();
    }
    m_watchedFd = -1;
    if (m_conn) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
}

void ChangeFeed::start()
{
    boost::asio::post(m_executor, [this] { wait(); });
}

void ChangeFeed::stop()
{
    boost::asio::post(m_executor, [this] {
        m_stopped = true;
        m_retry.cancel();
        m_connectLimit.cancel();
        disconnect();
    });
}

void ChangeFeed::wait()
{
    if (m_stopped || !m_socket)
        return;
    m_socket->async_wait(boost::asio::posix::stream_descriptor::wait_read, [this](boost::system::error_code ec) {
        if (m_stopped || ec == boost::asio::error::operation_aborted)
            return;
        readNotifications();
    });
}

namespace {

// Whether the socket still holds unread bytes. libpq reads no more than its buffer takes
// per call, and the wait for readiness only wakes on new bytes: what stays behind would
// wait for the next notification and, under load, lag ever further behind.
bool hasUnread(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

// Enough for many wake-ups' worth, few enough that the strand's other work is not held up.
constexpr int kReadsPerTurn = 64;

}  // namespace

void ChangeFeed::readNotifications()
{
    std::vector<SpaceRevision> news;
    int reads = 0;
    do {
        if (!PQconsumeInput(m_conn)) {
            std::fprintf(stderr, "[relay] lost the change feed: %s", PQerrorMessage(m_conn));
            disconnect();
            retryLater();
            // What was heard before the loss still counts; catchUpAll follows the reconnect.
            if (!news.empty())
                m_changed(news);
            return;
        }
        while (PGnotify* notify = PQnotifies(m_conn)) {
            const std::string_view payload = notify->extra;
            const auto space = payload.find(' ');
            std::int64_t rev = 0;
            if (space != std::string_view::npos) {
                const auto [end, ec] = std::from_chars(payload.data() + space + 1, payload.data() + payload.size(), rev);
                if (ec == std::errc())
                    news.push_back({std::string(payload.substr(0, space)), rev});
            }
            PQfreemem(notify);
        }
    } while (++reads < kReadsPerTurn && hasUnread(PQsocket(m_conn)));
    // All that was heard at once: the core reads the spaces together.
    if (!news.empty())
        m_changed(news);
    if (m_stopped || !m_conn)
        return;
    if (reads == kReadsPerTurn && hasUnread(PQsocket(m_conn)))
        boost::asio::post(m_executor, [this] {
            if (!m_stopped && m_conn)
                readNotifications();
        });
    else
        wait();
}

void ChangeFeed::retryLater()
{
    m_retry.expires_after(kRetryPause);
    m_retry.async_wait([this](boost::system::error_code ec) {
        if (ec || m_stopped)
            return;
        reconnect();
    });
}

}  // namespace narvelo::relay
