/*
 * Checks that a relay started with a certificate serves both its WebSocket sync protocol and its
 * attachment requests over TLS only. The fixture writes a fresh self-signed certificate and key
 * into a temporary folder, starts a LocalRelay with them and sets up a client context that trusts
 * exactly that certificate and verifies the peer. Each asynchronous step goes through runBounded
 * with kNetTimeout, and a test stops at the first step for which it returns a true value. Plain
 * HTTP and WebSocket clients on the same port are expected to get no answer.
 */
#include "NetClient.h"
#include "SelfSignedCertificate.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <gtest/gtest.h>

namespace narvelo::relay::test {
namespace {

namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(writeSelfSignedCertificate(dir / "cert.pem", dir / "key.pem"));
        ServerOptions options;
        options.tlsCertificate = dir / "cert.pem";
        options.tlsKey = dir / "key.pem";
        relay = std::make_unique<LocalRelay>(dir, options);
        // Trusting only the written certificate with verify_peer makes the handshake fail if the
        // relay presents any other.
        client.load_verify_file((dir / "cert.pem").string());
        client.set_verify_mode(ssl::verify_peer);
    }

    // Declared before relay, so the relay is destroyed before the folder holding its certificate
    // and data is removed.
    TempDir dir;
    std::unique_ptr<LocalRelay> relay;
    ssl::context client{ssl::context::tls_client};
    Credentials alice = makeCredentials("alice");
    asio::io_context ioc;
};

TEST_F(TlsTest, SecureWebSocketCarriesTheProtocol)
{
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ioc, client);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), relay->port());
    ASSERT_FALSE(runBounded(ioc, ws, kNetTimeout, [&](auto h) { beast::get_lowest_layer(ws).async_connect(endpoint, std::move(h)); }));
    ASSERT_FALSE(runBounded(ioc, ws, kNetTimeout, [&](auto h) { ws.next_layer().async_handshake(ssl::stream_base::client, std::move(h)); }));
    // The decorator has to be set before the WebSocket handshake so the sync headers go into the
    // upgrade request.
    ws.set_option(websocket::stream_base::decorator([this](websocket::request_type& request) {
        for (const auto& [name, value] : syncHeaders(alice, "mac-tls"))
            request.set(name, value);
    }));
    ASSERT_FALSE(runBounded(ioc, ws, kNetTimeout, [&](auto h) { ws.async_handshake("127.0.0.1", "/v1/sync", std::move(h)); }));

    const std::string hello = helloText(0);
    ASSERT_FALSE(runBounded(ioc, ws, kNetTimeout, [&](auto h) { ws.async_write(asio::buffer(hello), std::move(h)); }));
    beast::flat_buffer buffer;
    ASSERT_FALSE(runBounded(ioc, ws, kNetTimeout, [&](auto h) { ws.async_read(buffer, std::move(h)); }));
    // A fresh relay holds nothing for alice since revision 0, so the reply is an empty records
    // message; parsed objects are compared, so spacing does not matter.
    EXPECT_EQ(parseObject(beast::buffers_to_string(buffer.data())),
              parseObject(R"({"v":1,"type":"records","records":[],"latestRev":0,"hasMore":false})"));
}

TEST_F(TlsTest, HttpsAttachmentRequests)
{
    // Each case opens its own connection: with alice's attachment headers the expected status is
    // 404, with none 401.
    for (const auto& [headers, status] : {std::pair{attachmentHeaders(alice), 404u}, std::pair{Headers{}, 401u}}) {
        beast::ssl_stream<beast::tcp_stream> stream(ioc, client);
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), relay->port());
        ASSERT_FALSE(runBounded(ioc, stream, kNetTimeout, [&](auto h) { beast::get_lowest_layer(stream).async_connect(endpoint, std::move(h)); }));
        ASSERT_FALSE(runBounded(ioc, stream, kNetTimeout, [&](auto h) { stream.async_handshake(ssl::stream_base::client, std::move(h)); }));
        // A HEAD on an attachment id over HTTP/1.1, which Beast writes as version 11.
        http::request<http::empty_body> request(http::verb::head, "/v1/att/0123456789abcdef0123456789abcdef", 11);
        request.set(http::field::host, "127.0.0.1");
        for (const auto& [name, value] : headers)
            request.set(name, value);
        ASSERT_FALSE(runBounded(ioc, stream, kNetTimeout, [&](auto h) { http::async_write(stream, request, std::move(h)); }));
        beast::flat_buffer buffer;
        http::response_parser<http::empty_body> parser;
        // skip tells the parser a HEAD response carries no body even when it names a length.
        parser.skip(true);
        ASSERT_FALSE(runBounded(ioc, stream, kNetTimeout, [&](auto h) { http::async_read(stream, buffer, parser, std::move(h)); }));
        EXPECT_EQ(parser.get().result_int(), status);
    }
}

TEST_F(TlsTest, PlainRequestsGetNoAnswer)
{
    // The same request without TLS is expected to get status 0, and the plain WebSocket never to
    // open.
    EXPECT_EQ(httpRequest(relay->port(), http::verb::head, "/v1/att/0123456789abcdef0123456789abcdef",
                          attachmentHeaders(alice)).status,
              0u);
    WsClient plain(relay->port(), syncHeaders(alice, "mac"));
    EXPECT_FALSE(plain.isOpen());
}

}  // namespace
}  // namespace narvelo::relay::test
