#pragma once

#include "TestSupport.h"
#include "net/Server.h"

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace narvelo::relay::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using error_code = beast::error_code;
using Headers = std::map<std::string, std::string>;

// Every network wait in the tests is bounded by this.
inline constexpr std::chrono::seconds kNetTimeout{10};

// Runs one asynchronous operation on a client's own io_context until it completes or the
// stream's deadline closes the socket.
template<class Stream, class Start>
error_code runBounded(asio::io_context& ioc, Stream& stream, std::chrono::milliseconds timeout, Start start)
{
    std::optional<error_code> result;
    beast::get_lowest_layer(stream).expires_after(timeout);
    start([&result](error_code ec, auto&&...) { result = ec; });
    ioc.restart();
    ioc.run();
    beast::get_lowest_layer(stream).expires_never();
    return result.value_or(asio::error::timed_out);
}

Headers syncHeaders(const Credentials& credentials, const std::string& deviceId);
Headers attachmentHeaders(const Credentials& credentials);

// A relay in this process on 127.0.0.1 with an ephemeral port and its own folder.
class LocalRelay {
public:
    explicit LocalRelay(const TempDir& dir, ServerOptions options = {});
    ~LocalRelay();
    std::uint16_t port() const { return m_server->port(); }
    void stop() { m_server->stop(); }
    Server& server() { return *m_server; }

private:
    std::unique_ptr<Server> m_server;
};

// A WebSocket client whose every call returns within kNetTimeout.
class WsClient {
public:
    // Performs the upgrade; the answer's status is in upgradeStatus() (101 on success).
    WsClient(std::uint16_t port, const Headers& headers, const std::string& target = "/v1/sync");
    bool isOpen() const { return m_upgradeStatus == 101 && !m_failed; }
    unsigned upgradeStatus() const { return m_upgradeStatus; }
    const http::response<http::string_body>& upgradeResponse() const { return m_upgradeResponse; }

    void sendText(const std::string& text);
    void sendBinary(const std::string& bytes);
    // One frame of a text message; the message ends with the frame sent with last = true.
    void sendTextPiece(const std::string& text, bool last);
    void ping();
    // The next text frame, or nothing when the connection closed or nothing came in time.
    std::optional<std::string> readText(std::chrono::milliseconds timeout = kNetTimeout);
    std::optional<json::object> read(std::chrono::milliseconds timeout = kNetTimeout);
    // Reads until the server closes; returns its close code, or 0 when none came in time.
    int awaitClose(std::chrono::milliseconds timeout = kNetTimeout);

    json::object hello(std::int64_t since);  // the last page
    std::vector<json::object> helloPages(std::int64_t since);
    json::object push(const std::string& pushId, const json::array& ops);

private:
    template<class Start>
    error_code run(std::chrono::milliseconds timeout, Start start);

    asio::io_context m_ioc;
    websocket::stream<beast::tcp_stream> m_ws;
    beast::flat_buffer m_buffer;
    http::response<http::string_body> m_upgradeResponse;
    unsigned m_upgradeStatus = 0;
    bool m_failed = false;
};

struct HttpAnswer {
    unsigned status = 0;  // 0: no answer
    Headers headers;
    std::string body;

    std::string header(const std::string& name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// One request on a new connection.
HttpAnswer httpRequest(std::uint16_t port, http::verb method, const std::string& target, const Headers& headers,
                       const std::optional<std::string>& body = std::nullopt);

// A plain TCP connection for requests the HTTP client would not send: a header without
// its body, a body cut short.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port);
    void write(const std::string& bytes);
    // Reads one answer's header (and its body when it has a Content-Length).
    HttpAnswer readAnswer(bool headRequest = false);
    void close();

private:
    asio::io_context m_ioc;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
};

std::string requestHead(const std::string& method, const std::string& target, const Headers& headers);

}  // namespace narvelo::relay::test
