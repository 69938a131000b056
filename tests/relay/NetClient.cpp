/*
 * Implements the test clients used against a LocalRelay: a WebSocket client, a one-shot HTTP
 * request and a raw TCP connection, all on 127.0.0.1. Each client owns an io_context and drives
 * one asynchronous operation at a time through runBounded. runBounded runs that context until the
 * operation completes or its timeout closes the socket, so every call returns within its bound.
 * Failures are not thrown: WsClient records them in m_failed, and the HTTP helpers return an
 * HttpAnswer whose status stays 0. LocalRelay points a Server at a test folder and an ephemeral
 * port, and starts it in its constructor.
 */
#include "NetClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace narvelo::relay::test {

using tcp = asio::ip::tcp;

namespace {

tcp::endpoint loopback(std::uint16_t port)
{
    return {asio::ip::make_address("127.0.0.1"), port};
}

// Copies a response's fields into the Headers map under each name as sent; lookups are
// case-sensitive, and a repeated field keeps only its last value.
Headers headersOf(const http::fields& fields)
{
    Headers headers;
    for (const auto& field : fields)
        headers[std::string(field.name_string())] = std::string(field.value());
    return headers;
}

}  // namespace

Headers syncHeaders(const Credentials& credentials, const std::string& deviceId)
{
    return {{"Authorization", "Bearer " + credentials.token}, {"X-User-Id", credentials.userId}, {"X-Device-Id", deviceId}};
}

Headers attachmentHeaders(const Credentials& credentials)
{
    return {{"Authorization", "Bearer " + credentials.token}, {"X-User-Id", credentials.userId}, {"X-Device-Id", "mac-att"}};
}

LocalRelay::LocalRelay(const TempDir& dir, ServerOptions options)
{
    // These four options override whatever the caller passed; port 0 lets the system pick a free
    // port, which port() then reads from the server.
    options.listenAddress = "127.0.0.1";
    options.port = 0;
    options.databasePath = dir / "relay.sqlite";
    options.blobFolder = dir / "blobs";
    m_server = std::make_unique<Server>(std::move(options));
    // The server starts before the constructor returns, so tests can use port() at once.
    m_server->start();
}

LocalRelay::~LocalRelay()
{
    m_server->stop();
}

template<class Start>
error_code WsClient::run(std::chrono::milliseconds timeout, Start start)
{
    // Binds runBounded to this client's own io_context and stream.
    return runBounded(m_ioc, m_ws, timeout, std::move(start));
}

WsClient::WsClient(std::uint16_t port, const Headers& headers, const std::string& target)
    : m_ws(m_ioc)
{
    error_code ec = run(kNetTimeout, [&](auto handler) {
        beast::get_lowest_layer(m_ws).async_connect(loopback(port), std::move(handler));
    });
    // A failed connect leaves m_upgradeStatus at 0, so isOpen() is false and no handshake is
    // tried.
    if (ec) {
        m_failed = true;
        return;
    }
    // The decorator adds every given header to the upgrade request; it captures the headers by
    // copy because the stream keeps the decorator.
    m_ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
        for (const auto& [name, value] : headers)
            request.set(name, value);
    }));
    // Raises the size limit for one incoming message so large messages are read whole.
    m_ws.read_message_max(128u * 1024 * 1024);
    ec = run(kNetTimeout, [&](auto handler) {
        m_ws.async_handshake(m_upgradeResponse, "127.0.0.1", target, std::move(handler));
    });
    // Read even when the handshake failed, so a refused upgrade's status can still be checked
    // through upgradeStatus().
    m_upgradeStatus = m_upgradeResponse.result_int();
    if (ec)
        m_failed = true;
}

void WsClient::sendText(const std::string& text)
{
    // Sets the message type for the write that follows; sendBinary switches it, so each send sets
    // its own type.
    m_ws.text(true);
    if (run(kNetTimeout, [&](auto handler) { m_ws.async_write(asio::buffer(text), std::move(handler)); }))
        m_failed = true;
}

void WsClient::sendBinary(const std::string& bytes)
{
    m_ws.binary(true);
    if (run(kNetTimeout, [&](auto handler) { m_ws.async_write(asio::buffer(bytes), std::move(handler)); }))
        m_failed = true;
}

void WsClient::sendTextPiece(const std::string& text, bool last)
{
    m_ws.text(true);
    // Writes one frame; with last false the message stays open and later pieces continue it.
    if (run(kNetTimeout, [&](auto handler) { m_ws.async_write_some(last, asio::buffer(text), std::move(handler)); }))
        m_failed = true;
}

void WsClient::ping()
{
    if (run(kNetTimeout, [&](auto handler) { m_ws.async_ping({}, std::move(handler)); }))
        m_failed = true;
}

std::optional<std::string> WsClient::readText(std::chrono::milliseconds timeout)
{
    // Cleared first so the returned string holds only this message.
    m_buffer.clear();
    if (run(timeout, [&](auto handler) { m_ws.async_read(m_buffer, std::move(handler)); })) {
        m_failed = true;
        return std::nullopt;
    }
    return beast::buffers_to_string(m_buffer.data());
}

std::optional<json::object> WsClient::read(std::chrono::milliseconds timeout)
{
    std::optional<std::string> text = readText(timeout);
    if (!text)
        return std::nullopt;
    return parseObject(*text);
}

int WsClient::awaitClose(std::chrono::milliseconds timeout)
{
    // A fixed deadline, with the time left recomputed on each pass, keeps the total wait within
    // timeout however many messages arrive before the close.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return 0;
        m_buffer.clear();
        const error_code ec = run(left, [&](auto handler) { m_ws.async_read(m_buffer, std::move(handler)); });
        // The read ends with closed once the server's close frame has arrived; its code is then in
        // reason().
        if (ec == websocket::error::closed)
            return m_ws.reason().code;
        if (ec)
            return 0;
    }
}

// Sends one hello and collects pages until one is not of type "records" or has hasMore false; that
// last page is kept. A failed read ends the list early.
std::vector<json::object> WsClient::helloPages(std::int64_t since)
{
    sendText(helloText(since));
    std::vector<json::object> pages;
    while (std::optional<json::object> page = read()) {
        pages.push_back(*page);
        if (page->at("type") != "records" || !page->at("hasMore").as_bool())
            break;
    }
    return pages;
}

json::object WsClient::hello(std::int64_t since)
{
    std::vector<json::object> pages = helloPages(since);
    // Returns an empty object when no page came at all.
    return pages.empty() ? json::object{} : pages.back();
}

json::object WsClient::push(const std::string& pushId, const json::array& ops)
{
    sendText(pushText(pushId, ops));
    // Skips "changed" messages and returns the first other one; returns an empty object when a
    // read fails first.
    while (std::optional<json::object> message = read()) {
        if (message->at("type") != "changed")
            return *message;
    }
    return {};
}

HttpAnswer httpRequest(std::uint16_t port, http::verb method, const std::string& target, const Headers& headers,
                       const std::optional<std::string>& body)
{
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    HttpAnswer answer;
    if (runBounded(ioc, stream, kNetTimeout, [&](auto handler) { stream.async_connect(loopback(port), std::move(handler)); }))
        return answer;

    // HTTP/1.1, written as 11.
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers)
        request.set(name, value);
    // An empty but present body still gets Content-Length 0 from prepare_payload; std::nullopt
    // sends no body and no framing field.
    if (body) {
        request.set(http::field::content_type, "application/octet-stream");
        request.body() = *body;
        request.prepare_payload();
    }
    if (runBounded(ioc, stream, kNetTimeout, [&](auto handler) { http::async_write(stream, request, std::move(handler)); }))
        return answer;

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The largest blob is 26,214,428 bytes, beyond Beast's default body limit, so the limit is
    // raised to 64 MiB.
    parser.body_limit(64u * 1024 * 1024);
    // A HEAD answer states a Content-Length without sending a body; skip stops the parser from
    // waiting for one.
    parser.skip(method == http::verb::head);
    if (runBounded(ioc, stream, kNetTimeout, [&](auto handler) { http::async_read(stream, buffer, parser, std::move(handler)); }))
        return answer;
    // Reached only when connect, write and read all succeeded; any failure above returns status 0.
    answer.status = parser.get().result_int();
    answer.headers = headersOf(parser.get());
    answer.body = parser.get().body();
    return answer;
}

RawConnection::RawConnection(std::uint16_t port)
    : m_stream(m_ioc)
{
    // A failed connect is not reported here; later writes fail, and readAnswer returns status 0.
    runBounded(m_ioc, m_stream, kNetTimeout, [&](auto handler) { m_stream.async_connect(loopback(port), std::move(handler)); });
}

void RawConnection::write(const std::string& bytes)
{
    runBounded(m_ioc, m_stream, kNetTimeout, [&](auto handler) { asio::async_write(m_stream, asio::buffer(bytes), std::move(handler)); });
}

HttpAnswer RawConnection::readAnswer(bool headRequest)
{
    http::response_parser<http::string_body> parser;
    parser.skip(headRequest);
    HttpAnswer answer;
    // m_buffer is a member, so bytes read past this answer stay for the next readAnswer, as with
    // pipelined answers.
    if (runBounded(m_ioc, m_stream, kNetTimeout, [&](auto handler) { http::async_read(m_stream, m_buffer, parser, std::move(handler)); }))
        return answer;
    answer.status = parser.get().result_int();
    answer.headers = headersOf(parser.get());
    answer.body = parser.get().body();
    return answer;
}

void RawConnection::close()
{
    // Errors are ignored because the peer may already have closed.
    error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_stream.socket().close(ignored);
}

std::string requestHead(const std::string& method, const std::string& target, const Headers& headers)
{
    // No Content-Length or other framing field is added; callers put them in headers. The text
    // ends with the empty line, so any bytes appended after it form the body.
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    return text + "\r\n";
}

}  // namespace narvelo::relay::test
