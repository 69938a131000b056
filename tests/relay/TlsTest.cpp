#include "NetClient.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace narvelo::relay::test {
namespace {

namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// A self-signed certificate for 127.0.0.1, valid for an hour, written as PEM files.
void writeSelfSignedCertificate(const std::filesystem::path& certFile, const std::filesystem::path& keyFile)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    ASSERT_NE(key, nullptr);
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);

    BIO* certOut = BIO_new_file(certFile.c_str(), "w");
    PEM_write_bio_X509(certOut, cert);
    BIO_free(certOut);
    BIO* keyOut = BIO_new_file(keyFile.c_str(), "w");
    PEM_write_bio_PrivateKey(keyOut, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(keyOut);
    X509_free(cert);
    EVP_PKEY_free(key);
}

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeSelfSignedCertificate(dir / "cert.pem", dir / "key.pem");
        ServerOptions options;
        options.tlsCertificate = dir / "cert.pem";
        options.tlsKey = dir / "key.pem";
        relay = std::make_unique<LocalRelay>(dir, options);
        client.load_verify_file((dir / "cert.pem").string());
        client.set_verify_mode(ssl::verify_peer);
    }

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
    ws.set_option(websocket::stream_base::decorator([this](websocket::request_type& request) {
        for (const auto& [name, value] : syncHeaders(alice, "mac-tls"))
            request.set(name, value);
    }));
    ASSERT_FALSE(runBounded(ioc, ws, kNetTimeout, [&](auto h) { ws.async_handshake("127.0.0.1", "/v1/sync", std::move(h)); }));

    const std::string hello = helloText(0);
    ASSERT_FALSE(runBounded(ioc, ws, kNetTimeout, [&](auto h) { ws.async_write(asio::buffer(hello), std::move(h)); }));
    beast::flat_buffer buffer;
    ASSERT_FALSE(runBounded(ioc, ws, kNetTimeout, [&](auto h) { ws.async_read(buffer, std::move(h)); }));
    EXPECT_EQ(parseObject(beast::buffers_to_string(buffer.data())),
              parseObject(R"({"v":1,"type":"records","records":[],"latestRev":0,"hasMore":false})"));
}

TEST_F(TlsTest, HttpsAttachmentRequests)
{
    for (const auto& [headers, status] : {std::pair{attachmentHeaders(alice), 404u}, std::pair{Headers{}, 401u}}) {
        beast::ssl_stream<beast::tcp_stream> stream(ioc, client);
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), relay->port());
        ASSERT_FALSE(runBounded(ioc, stream, kNetTimeout, [&](auto h) { beast::get_lowest_layer(stream).async_connect(endpoint, std::move(h)); }));
        ASSERT_FALSE(runBounded(ioc, stream, kNetTimeout, [&](auto h) { stream.async_handshake(ssl::stream_base::client, std::move(h)); }));
        http::request<http::empty_body> request(http::verb::head, "/v1/att/0123456789abcdef0123456789abcdef", 11);
        request.set(http::field::host, "127.0.0.1");
        for (const auto& [name, value] : headers)
            request.set(name, value);
        ASSERT_FALSE(runBounded(ioc, stream, kNetTimeout, [&](auto h) { http::async_write(stream, request, std::move(h)); }));
        beast::flat_buffer buffer;
        http::response_parser<http::empty_body> parser;
        parser.skip(true);
        ASSERT_FALSE(runBounded(ioc, stream, kNetTimeout, [&](auto h) { http::async_read(stream, buffer, parser, std::move(h)); }));
        EXPECT_EQ(parser.get().result_int(), status);
    }
}

TEST_F(TlsTest, PlainRequestsGetNoAnswer)
{
    EXPECT_EQ(httpRequest(relay->port(), http::verb::head, "/v1/att/0123456789abcdef0123456789abcdef",
                          attachmentHeaders(alice)).status,
              0u);
    WsClient plain(relay->port(), syncHeaders(alice, "mac"));
    EXPECT_FALSE(plain.isOpen());
}

}  // namespace
}  // namespace narvelo::relay::test
