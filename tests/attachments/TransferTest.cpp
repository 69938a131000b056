/*
 * Tests the attachment blob client at three levels. The first level is the plain mapping of a sync
 * endpoint and id to a blob URL, and of HTTP statuses to errors. The second runs
 * AttachmentTransfer's exists, download and upload calls against a ScriptedHttpServer whose
 * handler decides every answer. The third runs the same calls against a real relay process. Each
 * fixture helper starts one asynchronous call, stores its callback's result in a shared Outcome,
 * and runs the event loop through waitUntil until that result arrives. The scripted server records
 * every request, so tests check the method, path and identifying headers as well as the outcome,
 * and they clear that record between table rows.
 */
#include "AttachmentFixture.h"
#include "ScriptedHttpServer.h"
#include "attachments/AttachmentCrypto.h"
#include "attachments/AttachmentEndpoint.h"
#include "attachments/AttachmentTransfer.h"
#include "support/RelayProcess.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <gtest/gtest.h>

#include <memory>

namespace {

using Error = AttachmentTransferError;
using Kind = Error::Kind;
using Reply = ScriptedHttpServer::Reply;
using AttachmentTest::waitUntil;

// A 32-character lowercase hex id. The endpoint table shows that the uppercase form and a
// 31-character prefix are both refused, so an id needs this exact shape.
const QString kId = QStringLiteral("0123456789abcdef0123456789abcdef");

TEST(EndpointTest, MapsTheSyncEndpointToTheBlobUrl)
{
    // U+3000 is Unicode whitespace but not ASCII whitespace, so the second row shows that the
    // endpoint is trimmed by a Unicode-aware rule and not only of spaces, tabs and newlines.
    const QString ideographicSpace(QChar(0x3000));
    const struct
    {
        QString endpoint;
        QString id;
        const char *expected;
    } rows[] = {
        {" \twss://relay.example.com/v1/sync\n", kId, "https://relay.example.com/v1/att/"},
        {ideographicSpace + "wss://relay.example.com/v1/sync" + ideographicSpace, kId, "https://relay.example.com/v1/att/"},
        {"ws://127.0.0.1:8080/v1/sync", kId, "http://127.0.0.1:8080/v1/att/"},
        {"wss://host/base/v1/sync", kId, "https://host/base/v1/att/"},
        {"https://relay.example.com/v1/sync", kId, nullptr},
        // The scheme in any case, as the pairing string and the WebSocket take it.
        {"WSS://relay.example.com/v1/sync", kId, "https://relay.example.com/v1/att/"},
        {"Ws://127.0.0.1:8080/v1/sync", kId, "http://127.0.0.1:8080/v1/att/"},
        {"wss://relay.example.com/v1/other", kId, nullptr},
        {"wss://relay.example.com/v1/sync?x=1", kId, nullptr},
        {"wss:///v1/sync", kId, nullptr},
        {"", kId, nullptr},
        {"wss://relay.example.com/v1/sync", kId.toUpper(), nullptr},
        {"wss://relay.example.com/v1/sync", kId.left(31), nullptr},
        {"wss://relay.example.com/v1/sync", "../../../etc/passwd", nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.endpoint.toStdString() + " " + row.id.toStdString());
        const std::optional<QString> expected =
            row.expected ? std::optional<QString>(QString::fromLatin1(row.expected) + row.id) : std::nullopt;
        EXPECT_EQ(AttachmentEndpoint::url(row.endpoint, row.id), expected);
    }
}

// Only 200, 201 and 204 count as success here. 1xx and 3xx join 5xx as server errors that keep the
// status, 401, 404 and 413 have their own kinds, and the other 4xx codes are rejected with the
// status kept.
TEST(EndpointTest, MapsStatuses)
{
    const struct
    {
        int status;
        std::optional<Error> expected;
    } rows[] = {
        {200, std::nullopt},
        {201, std::nullopt},
        {204, std::nullopt},
        {101, Error::server(101)},
        {302, Error::server(302)},
        {400, Error::rejected(400)},
        {401, Error::of(Kind::unauthorized)},
        {403, Error::rejected(403)},
        {404, Error::of(Kind::notFound)},
        {413, Error::of(Kind::tooLarge)},
        {499, Error::rejected(499)},
        {500, Error::server(500)},
        {507, Error::server(507)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(AttachmentTransfer::mapStatus(row.status), row.expected);
    }
}

// The three headers every request carries, whatever its method.
void expectIdentified(const ScriptedHttpServer::Request &request)
{
    // Tags any failure with the request's method. Header names are looked up in lower case because
    // ScriptedHttpServer stores them that way.
    SCOPED_TRACE(request.method.toStdString());
    EXPECT_EQ(request.headers.value("authorization"), "Bearer the-token");
    EXPECT_EQ(request.headers.value("x-user-id"), "the-user");
    EXPECT_EQ(request.headers.value("x-device-id"), "mac-Device01");
}

// The outcome of one call, caught from its callback.
struct Outcome
{
    // Set only by the callback, so if it is still false after waitUntil, the callback never ran.
    bool done = false;
    std::optional<Error> error;
    // Meaningful only for exists; the download and upload helpers always leave it false.
    bool exists = false;
    QByteArray plaintext;
};

class TransferTest : public ::testing::Test
{
protected:
    // The token, user and device values are the ones expectIdentified checks for. The default key
    // of 32 'k' bytes is also the key the upload test uses to open the PUT body.
    AttachmentTransfer transferTo(const QString &endpoint, const QByteArray &key = QByteArray(32, 'k'))
    {
        AttachmentTransfer transfer;
        transfer.syncEndpoint = endpoint;
        transfer.token = QStringLiteral("the-token");
        transfer.userId = QStringLiteral("the-user");
        transfer.deviceId = QStringLiteral("mac-Device01");
        transfer.encKey = key;
        transfer.network = &network;
        // Long enough that only AStalledRelayTimesOut, which lowers it, ever reaches the timeout.
        transfer.timeoutMs = 20'000;
        return transfer;
    }

    Outcome exists(const AttachmentTransfer &transfer, const QString &id = kId)
    {
        // The callback shares the Outcome through a shared_ptr, so a callback that arrives after a
        // failed wait still writes into live memory.
        auto out = std::make_shared<Outcome>();
        transfer.exists(id, &context, [out](std::optional<Error> e, bool found) { *out = {true, e, found, {}}; });
        // If the wait fails, the failure is recorded, but the possibly unfinished Outcome is still
        // returned and later checks run against it.
        EXPECT_TRUE(waitUntil([out] { return out->done; }));
        return *out;
    }
    Outcome download(const AttachmentTransfer &transfer, const QString &id = kId)
    {
        auto out = std::make_shared<Outcome>();
        transfer.download(id, &context, [out](std::optional<Error> e, QByteArray p) { *out = {true, e, false, p}; });
        EXPECT_TRUE(waitUntil([out] { return out->done; }));
        return *out;
    }
    Outcome upload(const AttachmentTransfer &transfer, const QByteArray &plaintext, const QString &id = kId)
    {
        auto out = std::make_shared<Outcome>();
        transfer.upload(plaintext, id, &context, [out](std::optional<Error> e) { *out = {true, e, false, {}}; });
        EXPECT_TRUE(waitUntil([out] { return out->done; }));
        return *out;
    }

    QNetworkAccessManager network;
    // The receiver object passed to every call; callbacks are bound to the lifetime of such an
    // object, as CallbacksNeverRunInsideTheCallNorAfterTheirContext shows.
    QObject context;
    ScriptedHttpServer server;
};

TEST_F(TransferTest, HeadAnswersAndTheHeadersOfEveryRequest)
{
    const struct
    {
        int status;
        std::optional<Error> error;
        bool exists;
    } rows[] = {
        {404, std::nullopt, false},
        {200, std::nullopt, true},
        {500, Error::server(500), false},
        {403, Error::rejected(403), false},
        {401, Error::of(Kind::unauthorized), false},
    };
    // A 404 to HEAD is no error, only "not there"; every error row also reports exists as false.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.status);
        server.requests.clear();
        // Capturing row by reference is fine because the call finishes within this iteration,
        // before row goes out of scope.
        server.handler = [&row](const ScriptedHttpServer::Request &) { return Reply::answer(row.status); };
        const Outcome outcome = exists(transferTo(server.wsUrl()));
        EXPECT_EQ(outcome.error, row.error);
        EXPECT_EQ(outcome.exists, row.exists);
        // Exactly one request shows that exists makes no retries or follow-up requests whatever
        // the answer.
        ASSERT_EQ(server.requests.size(), 1);
        const ScriptedHttpServer::Request &request = server.requests[0];
        EXPECT_EQ(request.method, "HEAD");
        EXPECT_EQ(request.path, "/v1/att/" + kId.toLatin1());
        expectIdentified(request);
    }
}

TEST_F(TransferTest, UploadChecksSizeAndExistenceFirst)
{
    // Over the limit: refused before any request.
    EXPECT_EQ(upload(transferTo(server.wsUrl()), QByteArray(AttachmentTransfer::kMaxPlaintextBytes + 1, 'x')).error,
              Error::of(Kind::tooLarge));
    // One byte over kMaxPlaintextBytes is refused locally, so the relay never sees a request.
    EXPECT_TRUE(server.requests.isEmpty());

    // Already stored: no PUT.
    server.handler = [](const ScriptedHttpServer::Request &) { return Reply::answer(200); };
    // A 200 to HEAD means the blob is already stored, so the upload succeeds with the HEAD alone.
    EXPECT_EQ(upload(transferTo(server.wsUrl()), "bytes").error, std::nullopt);
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].method, "HEAD");

    // Missing: the sealed bytes go up with the same headers; PUT answers are mapped.
    const struct
    {
        int putStatus;
        std::optional<Error> error;
    } rows[] = {
        {201, std::nullopt},
        {413, Error::of(Kind::tooLarge)},
        {404, Error::of(Kind::notFound)},
        {401, Error::of(Kind::unauthorized)},
        {507, Error::server(507)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.putStatus);
        server.requests.clear();
        server.handler = [&row](const ScriptedHttpServer::Request &request) {
            // Answering HEAD with 404 forces every row down the PUT path, so only the PUT status
            // varies.
            return Reply::answer(request.method == "HEAD" ? 404 : row.putStatus);
        };
        EXPECT_EQ(upload(transferTo(server.wsUrl()), "picture bytes").error, row.error);
        // HEAD comes first and PUT second, which is why the PUT is read from index 1.
        ASSERT_EQ(server.requests.size(), 2);
        const ScriptedHttpServer::Request &put = server.requests[1];
        EXPECT_EQ(put.method, "PUT");
        EXPECT_EQ(put.headers.value("content-type"), "application/octet-stream");
        // The sealed body is 28 bytes longer than the plaintext: "picture bytes" is 13 bytes, so
        // 41 bytes are announced.
        EXPECT_EQ(put.headers.value("content-length"), QByteArray::number(13 + 28));
        expectIdentified(put);
        // Opening the body with the same key and kId shows that the PUT carries a sealed blob
        // bound to that id, not the plaintext.
        EXPECT_EQ(AttachmentCrypto::open(put.body, QByteArray(32, 'k'), kId).plaintext, "picture bytes");
    }
}

TEST_F(TransferTest, DownloadFailures)
{
    // The 302 row points its Location at this second server. It must receive nothing, which shows
    // the redirect is not followed and the bearer token never goes to another host.
    ScriptedHttpServer elsewhere;
    const QByteArray redirect = "http://127.0.0.1:" + QByteArray::number(elsewhere.port()) + "/v1/att/" + kId.toLatin1();
    const struct
    {
        const char *name;
        Reply reply;
        Kind kind;
    } rows[] = {
        {"a body that is no sealed blob", Reply::answer(200, QByteArray(20, 'z')), Kind::decryptionFailed},
        {"not stored", Reply::answer(404), Kind::notFound},
        {"a redirect is an answer, not followed", Reply::answer(302, {}, {{"Location", redirect}}), Kind::server},
        {"not HTTP", Reply::of(Reply::Action::NotHttp), Kind::transport},
        {"cut off before the announced end", Reply::stream(100, 1000), Kind::transport},
        {"announces more than a blob can be", Reply::stream(1000, 1'000'000'000), Kind::tooLarge},
        {"streams more than a blob can be",
         Reply::stream(AttachmentTransfer::kMaxBlobBytes + 1'000'000, -1), Kind::tooLarge},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row's scripted reply is returned for every request, including any retried ones.
        server.handler = [&row](const ScriptedHttpServer::Request &) { return row.reply; };
        server.requests.clear();
        const Outcome outcome = download(transferTo(server.wsUrl()));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind, row.kind);
        // A failed download never hands back partial or undecrypted bytes.
        EXPECT_TRUE(outcome.plaintext.isEmpty());
        // Asserted before indexing, so a row that sent no request stops here instead of reading
        // out of range.
        ASSERT_FALSE(server.requests.isEmpty());
        EXPECT_EQ(server.requests[0].method, "GET");
        expectIdentified(server.requests[0]);
    }
    // The token never went to the other host.
    EXPECT_TRUE(elsewhere.requests.isEmpty());
}

TEST_F(TransferTest, NoRelayOrNoUsableAddress)
{
    // Nothing listens on the port any more.
    quint16 closedPort = 0;
    {
        // The server is destroyed at the end of this block and its port is closed, so connecting
        // there fails and maps to transport.
        ScriptedHttpServer gone;
        closedPort = gone.port();
    }
    const Outcome refused = exists(transferTo(QStringLiteral("ws://127.0.0.1:%1/v1/sync").arg(closedPort)));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->kind, Kind::transport);

    // An https endpoint has no blob URL (see the endpoint table), so the call fails as
    // notConfigured without any connection.
    EXPECT_EQ(exists(transferTo(QStringLiteral("https://127.0.0.1/v1/sync"))).error, Error::of(Kind::notConfigured));
    // Ids that url refuses, uppercase here and too short below, also give notConfigured.
    EXPECT_EQ(download(transferTo(server.wsUrl()), kId.toUpper()).error, Error::of(Kind::notConfigured));
    EXPECT_EQ(upload(transferTo(server.wsUrl()), "x", kId.left(31)).error, Error::of(Kind::notConfigured));
    // None of the three unusable calls reached the scripted server.
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(TransferTest, AStalledRelayTimesOut)
{
    server.handler = [](const ScriptedHttpServer::Request &) { return Reply::of(Reply::Action::Stall); };
    AttachmentTransfer transfer = transferTo(server.wsUrl());
    // The stalled server never answers, so only the timeout can end the download. 300 ms keeps the
    // test short, and the expiry is reported as transport.
    transfer.timeoutMs = 300;
    const Outcome outcome = download(transfer);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind, Kind::transport);
}

TEST_F(TransferTest, CallbacksNeverRunInsideTheCallNorAfterTheirContext)
{
    bool called = false;
    // The endpoint "bad" fails before any network work, yet the callback must wait for the event
    // loop: called is still false right after the call.
    transferTo(QStringLiteral("bad")).exists(kId, &context, [&called](std::optional<Error>, bool) { called = true; });
    EXPECT_FALSE(called);
    ASSERT_TRUE(waitUntil([&called] { return called; }));

    server.handler = [](const ScriptedHttpServer::Request &) { return Reply::answer(200); };
    auto shortLived = std::make_unique<QObject>();
    bool late = false;
    transferTo(server.wsUrl()).exists(kId, shortLived.get(), [&late](std::optional<Error>, bool) { late = true; });
    // The context is destroyed while the HEAD is under way, so its callback must be dropped
    // instead of run.
    shortLived.reset();
    // Waiting for the request to arrive shows the call really was in flight; settle then drains
    // pending events before late is checked.
    ASSERT_TRUE(waitUntil([this] { return !server.requests.isEmpty(); }));
    AttachmentTest::settle();
    EXPECT_FALSE(late);
}

// Against the real relay on 127.0.0.1.
class RelayTransferTest : public TransferTest
{
protected:
    static void SetUpTestSuite()
    {
        // One relay process serves the whole suite, started in a fresh directory; if it fails to
        // start, its output is printed with the failure.
        relay = new RelayProcess(QStringLiteral(NARVELO_RELAY_BINARY), TestSupport::freshDir(QStringLiteral("relay")));
        ASSERT_TRUE(relay->start()) << relay->output().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete relay;
        relay = nullptr;
    }

    AttachmentTransfer paired()
    {
        // Uses the relay's endpoint and the generated credentials, with a key of 32 'e' bytes.
        AttachmentTransfer transfer = transferTo(credentials.endpoint, QByteArray(32, 'e'));
        transfer.token = credentials.token;
        transfer.userId = credentials.userId;
        return transfer;
    }

    static RelayProcess *relay;
    // Built each time the fixture is constructed, which googletest does after SetUpTestSuite, so
    // relay already exists at that point.
    CloudSyncCredentials credentials = CloudSyncCredentials::generate(relay->wsUrl());
};

RelayProcess *RelayTransferTest::relay = nullptr;

TEST_F(RelayTransferTest, UploadThenFindAndOpen)
{
    // 100,000 random bytes, enough to take several reads on the way back.
    const QByteArray plaintext = AttachmentTest::randomBytes(100'000);
    const Outcome before = exists(paired());
    EXPECT_EQ(before.error, std::nullopt);
    EXPECT_FALSE(before.exists);
    // Before the upload, GET maps the relay's 404 to notFound.
    EXPECT_EQ(download(paired()).error, Error::of(Kind::notFound));

    EXPECT_EQ(upload(paired(), plaintext).error, std::nullopt);
    const Outcome found = exists(paired());
    EXPECT_EQ(found.error, std::nullopt);
    EXPECT_TRUE(found.exists);
    const Outcome fetched = download(paired());
    EXPECT_EQ(fetched.error, std::nullopt);
    EXPECT_EQ(fetched.plaintext, plaintext);

    // Another key cannot open it; the relay's copy is bound to its id as well.
    AttachmentTransfer otherKey = paired();
    // Another key of the same length makes the download fail as decryptionFailed rather than
    // return wrong bytes.
    otherKey.encKey = QByteArray(32, 'f');
    EXPECT_EQ(download(otherKey).error, Error::of(Kind::decryptionFailed));
}

TEST_F(RelayTransferTest, AWrongTokenIsUnauthorizedForEveryMethod)
{
    AttachmentTransfer wrong = paired();
    wrong.token = QStringLiteral("not-the-token-of-this-user");
    EXPECT_EQ(exists(wrong).error, Error::of(Kind::unauthorized));
    EXPECT_EQ(download(wrong).error, Error::of(Kind::unauthorized));
    EXPECT_EQ(upload(wrong, "bytes").error, Error::of(Kind::unauthorized));
}

// The app never sends more than a sealed 25 MiB blob; a client that does is refused by the
// relay with 413, which the app reads as tooLarge (dropped, never retried).
TEST_F(RelayTransferTest, AnOversizedBlobIsRefusedAsTooLarge)
{
    // The request is built by hand because AttachmentTransfer refuses oversized plaintext before
    // anything is sent.
    const AttachmentTransfer transfer = paired();
    QNetworkRequest request(QUrl(*AttachmentEndpoint::url(transfer.syncEndpoint, kId)));
    request.setRawHeader("Authorization", "Bearer " + transfer.token.toUtf8());
    request.setRawHeader("X-User-Id", transfer.userId.toUtf8());
    request.setRawHeader("X-Device-Id", transfer.deviceId.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    // One byte over kMaxBlobBytes, sent with the same three identifying headers the client uses.
    QNetworkReply *reply = network.put(request, QByteArray(AttachmentTransfer::kMaxBlobBytes + 1, 'x'));
    ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    EXPECT_EQ(status, 413);
    EXPECT_EQ(AttachmentTransfer::mapStatus(status), Error::of(Kind::tooLarge));
    // Nothing was stored for kId after the refusal.
    EXPECT_FALSE(exists(paired()).exists);
}

TEST_F(RelayTransferTest, TheLargestAllowedAttachmentGoesThrough)
{
    const QByteArray plaintext(AttachmentTransfer::kMaxPlaintextBytes, 'L');
    // An id that differs from kId.
    const QString id = QStringLiteral("ffffffffffffffffffffffffffffffff");
    EXPECT_EQ(upload(paired(), plaintext, id).error, std::nullopt);
    const Outcome fetched = download(paired(), id);
    EXPECT_EQ(fetched.error, std::nullopt);
    // EXPECT_TRUE on the comparison keeps a failure from printing both full buffers.
    EXPECT_TRUE(fetched.plaintext == plaintext);
}

} // namespace
