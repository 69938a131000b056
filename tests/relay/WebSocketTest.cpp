/*
 * End-to-end tests of the relay's WebSocket endpoint. Each test starts a LocalRelay over the
 * fixture's TempDir, connects WsClient sockets with alice's credentials and a device id, and
 * checks the JSON messages and close codes that come back. The path covered runs from the HTTP
 * upgrade check through hello, push, pushResult and the changed messages fanned out to other
 * devices. It goes on through the limits on message size, time, memory, backlog and connection
 * count, and ends with stop and restart over the same directory. Tests that need other limits fill
 * ServerOptions before the relay is built, since the options are handed in at construction.
 */
#include "NetClient.h"

#include "core/Auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <thread>
#include <vector>

namespace narvelo::relay::test {
namespace {

class WebSocketTest : public ::testing::Test {
protected:
    // Options with only pageRecords set, so a hello answer is split into pages of that many
    // records.
    ServerOptions pagedOptions(std::size_t pageRecords = 3)
    {
        ServerOptions options;
        options.pageRecords = pageRecords;
        return options;
    }

    TempDir dir;
    // Each test connects as this user; rows that need a different token build their own
    // credentials.
    Credentials alice = makeCredentials("alice");
};

TEST_F(WebSocketTest, UpgradeIsRefusedBeforeItHappens)
{
    LocalRelay relay(dir);
    const Credentials other = makeCredentials("other");
    // Sent with sha256Hex of itself as X-User-Id, so the row turns on the token's length alone.
    const std::string shortToken = "abcdefghijklmno";  // 15 characters
    std::string upperUser = alice.userId;
    for (char& c : upperUser)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    struct Case {
        const char* name;
        Headers headers;
        std::string target;
        unsigned status;
    };
    // Each row breaks one thing. The rows expect 401 for a fault in the Authorization scheme, the
    // token or X-User-Id; a second space after Bearer counts as such a fault. They expect 400 when
    // the authorization headers are right but the device id is missing or 129 characters long. Any
    // target other than exactly /v1/sync, whether different, deeper or prefixed, gets 404. A
    // refused upgrade leaves the client unopened.
    const Case cases[] = {
        {"no headers", {}, "/v1/sync", 401},
        {"token of another user", {{"Authorization", "Bearer " + other.token}, {"X-User-Id", alice.userId}, {"X-Device-Id", "d"}}, "/v1/sync", 401},
        {"no user id", {{"Authorization", "Bearer " + alice.token}, {"X-Device-Id", "d"}}, "/v1/sync", 401},
        {"upper-case user id", {{"Authorization", "Bearer " + alice.token}, {"X-User-Id", upperUser}, {"X-Device-Id", "d"}}, "/v1/sync", 401},
        {"basic scheme", {{"Authorization", "Basic " + alice.token}, {"X-User-Id", alice.userId}, {"X-Device-Id", "d"}}, "/v1/sync", 401},
        {"token too short", {{"Authorization", "Bearer " + shortToken}, {"X-User-Id", auth::sha256Hex(shortToken)}, {"X-Device-Id", "d"}}, "/v1/sync", 401},
        {"token with a space", {{"Authorization", "Bearer  " + alice.token}, {"X-User-Id", alice.userId}, {"X-Device-Id", "d"}}, "/v1/sync", 401},
        {"no device id", {{"Authorization", "Bearer " + alice.token}, {"X-User-Id", alice.userId}}, "/v1/sync", 400},
        {"device id too long", syncHeaders(alice, std::string(129, 'd')), "/v1/sync", 400},
        {"other path", syncHeaders(alice, "d"), "/v1/other", 404},
        {"path below the sync path", syncHeaders(alice, "d"), "/v1/sync/more", 404},
        {"prefix before the sync path", syncHeaders(alice, "d"), "/relay/v1/sync", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WsClient client(relay.port(), c.headers, c.target);
        EXPECT_FALSE(client.isOpen());
        EXPECT_EQ(client.upgradeStatus(), c.status);
        // Only the 401 answers are required to carry Connection: close; the 400 and 404 rows are
        // not checked for it.
        if (c.status == 401) {
            EXPECT_EQ(client.upgradeResponse()[http::field::connection], "close");
        }
    }

    WsClient accepted(relay.port(), {{"Authorization", "bearer " + alice.token}, {"X-User-Id", alice.userId}, {"X-Device-Id", "d"}},
                      "/v1/sync?client=test");
    EXPECT_EQ(accepted.upgradeStatus(), 101u) << "the scheme is case-insensitive; a query is ignored";
    EXPECT_EQ(accepted.hello(0).at("type"), "records");
}

TEST_F(WebSocketTest, TwoDevicesSyncThroughTheRelay)
{
    LocalRelay relay(dir, pagedOptions());
    WsClient a(relay.port(), syncHeaders(alice, "mac-a"));
    WsClient b(relay.port(), syncHeaders(alice, "mac-b"));
    ASSERT_TRUE(a.isOpen() && b.isOpen());

    EXPECT_EQ(b.hello(0), parseObject(R"({"v":1,"type":"records","records":[],"latestRev":0,"hasMore":false})"));
    // Ops in one push get consecutive revisions in array order, starting at 1 on an empty store.
    // Each accepted entry echoes its id and updatedAt.
    const json::object result = a.push("p1", json::array{makeOp("s1", 10, "mac-a"), makeOp("s2", 11, "mac-a")});
    EXPECT_EQ(result, parseObject(R"({"v":1,"type":"pushResult","pushId":"p1","accepted":[
        {"id":"s1","rev":1,"updatedAt":10},{"id":"s2","rev":2,"updatedAt":11}],"rejected":[]})"));

    // b receives the change without asking. prevRev 0 says it follows revision 0, and the record
    // carried is the pushed op with its rev added.
    const std::optional<json::object> changed = b.read();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->at("type"), "changed");
    EXPECT_EQ(changed->at("prevRev").as_int64(), 0);
    json::object expected = makeOp("s1", 10, "mac-a");
    expected["rev"] = 1;
    EXPECT_EQ(changed->at("records").as_array()[0], expected);

    // b's stale write is refused with the relay's version.
    const json::object refused = b.push("p2", json::array{makeOp("s1", 9, "mac-b")});
    // The stale op (updatedAt 9 against the stored 10) comes back in rejected as the stored record
    // with its rev. That is the same object b was sent in the changed message.
    ASSERT_EQ(refused.at("rejected").as_array().size(), 1u);
    EXPECT_EQ(refused.at("rejected").as_array()[0], expected);
    EXPECT_FALSE(a.readText(std::chrono::milliseconds(200))) << "nothing to tell a";
}

TEST_F(WebSocketTest, PagedAnswerOverTheNetwork)
{
    LocalRelay relay(dir, pagedOptions(3));
    WsClient writer(relay.port(), syncHeaders(alice, "writer"));
    json::array ops;
    for (int i = 0; i < 10; ++i)
        ops.push_back(makeOp("s" + std::to_string(i), 100 + i, "writer"));
    ASSERT_EQ(writer.push("p", ops).at("accepted").as_array().size(), 10u);

    WsClient reader(relay.port(), syncHeaders(alice, "reader"));
    // Ten records in pages of three give 3 + 3 + 3 + 1 = four pages, the first three with hasMore
    // true and each with latestRev 10. Their revisions, joined in order, are 1 to 10 without gaps
    // or repeats.
    const std::vector<json::object> pages = reader.helloPages(0);
    ASSERT_EQ(pages.size(), 4u);
    std::vector<std::int64_t> revisions;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].at("latestRev").as_int64(), 10);
        EXPECT_EQ(pages[i].at("hasMore").as_bool(), i < 3);
        for (std::int64_t rev : revisionsOf(pages[i]))
            revisions.push_back(rev);
    }
    EXPECT_EQ(revisions, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(WebSocketTest, ErrorsKeepTheConnectionOpenAndBinaryFramesAreSkipped)
{
    LocalRelay relay(dir);
    WsClient client(relay.port(), syncHeaders(alice, "mac"));
    // Each bad message gets an error object with a code, and the same connection goes on to answer
    // a valid hello.
    client.sendText("{ not json");
    EXPECT_EQ(client.read()->at("code"), "bad_request");
    client.sendText(R"({"v":2,"type":"hello","since":0})");
    EXPECT_EQ(client.read()->at("code"), "unsupported_version");
    // The binary frame carries a valid hello. Had it been answered, an extra records message would
    // still be waiting after the text hello's answer, and the 200 ms readText below would find it.
    client.sendBinary(helloText(0));
    client.ping();
    EXPECT_EQ(client.hello(0).at("type"), "records") << "the binary hello went unanswered, the text one not";
    EXPECT_FALSE(client.readText(std::chrono::milliseconds(200)));
}

TEST_F(WebSocketTest, OversizedMessageClosesWithTooBig)
{
    ServerOptions options;
    // A limit of 4096 bytes against a push of more than 8000 gives too_big. A new connection then
    // sees latestRev 0, so none of the push was stored.
    options.maxMessageBytes = 4096;
    LocalRelay relay(dir, options);
    WsClient client(relay.port(), syncHeaders(alice, "mac"));
    json::object op = makeOp("s", 1, "mac");
    op["ciphertext"] = std::string(8000, 'A');
    client.sendText(pushText("big", json::array{op}));
    EXPECT_EQ(client.awaitClose(), static_cast<int>(websocket::close_code::too_big));

    WsClient next(relay.port(), syncHeaders(alice, "mac"));
    EXPECT_EQ(next.hello(0).at("latestRev").as_int64(), 0) << "nothing of the message was taken";
}

TEST_F(WebSocketTest, IdleConnectionIsClosedButPingsKeepItOpen)
{
    ServerOptions options;
    // Wide margins: the pings come far more often than the time-out, and last well beyond it.
    options.idleTimeout = std::chrono::milliseconds(1000);
    LocalRelay relay(dir, options);

    WsClient pinging(relay.port(), syncHeaders(alice, "pinging"));
    // Twelve pings 150 ms apart span 1.8 s, nearly twice the 1000 ms idle time-out. The later
    // hello is still answered, so pings alone keep the connection alive.
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        pinging.ping();
    }
    EXPECT_EQ(pinging.hello(0).at("type"), "records") << "1.8 s of pings without a message";

    // A connection that has been used and then says nothing is closed as "going away".
    WsClient quiet(relay.port(), syncHeaders(alice, "quiet"));
    EXPECT_EQ(quiet.hello(0).at("type"), "records");
    // No ping and no message follow the hello, so the idle time-out ends this connection.
    EXPECT_EQ(quiet.awaitClose(), static_cast<int>(websocket::close_code::going_away));
}

// Each piece of a message proves the client is there, but a message fed a byte at a time
// must still end within its own time.
TEST_F(WebSocketTest, AMessageTrickledInIsClosedAtItsDeadline)
{
    ServerOptions options;
    options.idleTimeout = std::chrono::milliseconds(600);
    options.messageTimeout = std::chrono::milliseconds(200);
    LocalRelay relay(dir, options);

    // Pieces every 50 ms for 800 ms: never idle, but four times past the message's time.
    WsClient slow(relay.port(), syncHeaders(alice, "slow"));
    const std::string text = helloText(0);
    // One byte, then a space every 50 ms sixteen times: 800 ms of a message that never finishes,
    // against a 200 ms message time. The close must come as policy_error, not going_away, within
    // 300 ms of waiting.
    slow.sendTextPiece(text.substr(0, 1), false);
    for (int i = 0; i < 16; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        slow.sendTextPiece(" ", false);
    }
    EXPECT_EQ(slow.awaitClose(std::chrono::milliseconds(300)), static_cast<int>(websocket::close_code::policy_error));

    // A message that arrives in pieces within its time is taken as usual, and the next
    // message has a time of its own.
    WsClient quick(relay.port(), syncHeaders(alice, "quick"));
    // Each round takes 120 ms from first to last piece, under 200 ms, but the two rounds together
    // take 240 ms. The second answer therefore shows the deadline starts again with each message.
    for (int round = 0; round < 2; ++round) {
        quick.sendTextPiece(text.substr(0, 5), false);
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        quick.sendTextPiece(text.substr(5), true);
        const std::optional<json::object> answer = quick.read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->at("type"), "records");
    }

    // One that outlasts its time at a steady pace (160 KiB/s, a slow line's large push)
    // is waited for.
    WsClient steady(relay.port(), syncHeaders(alice, "steady"));
    // The text goes without its last character, which is sent at the end as "}". The 16 × 8 KiB =
    // 128 KiB of spaces between them fall inside the JSON object as whitespace. At 8 KiB per 50 ms
    // this lasts 800 ms, four times the message time, yet the answer comes; the slow client above,
    // at one byte per 50 ms, was closed.
    steady.sendTextPiece(text.substr(0, text.size() - 1), false);
    for (int i = 0; i < 16; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        steady.sendTextPiece(std::string(8 * 1024, ' '), false);
    }
    steady.sendTextPiece("}", true);
    const std::optional<json::object> answer = steady.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at("type"), "records");
}

// Each connection may hold so much for the message it reads, and all of them together so
// much: a message past either is turned away and everyone else is served as before.
TEST_F(WebSocketTest, MessagesBeyondTheMemoryBudgetsAreTurnedAway)
{
    // A push of a little over 600 KB, far under the 4 MiB message limit set below, so only the
    // memory limits can turn it away.
    json::object op = makeOp("s", 1, "mac");
    op["ciphertext"] = std::string(600'000, 'A');
    const std::string large = pushText("large", json::array{op});
    struct Case {
        const char* name;
        std::size_t connectionMemory;
        std::size_t memoryBudget;
        websocket::close_code close;
    };
    // The first row allows 256 KiB per connection inside a 64 MiB total and expects too_big. The
    // second sets the per-connection figure to 0 with a 512 KiB total and expects try_again_later.
    const Case cases[] = {
        {"over the connection's share", 256 * 1024, 64u * 1024 * 1024, websocket::close_code::too_big},
        {"over the relay's budget", 0, 512 * 1024, websocket::close_code::try_again_later},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each row, so the later latestRev of 1 counts only the small push.
        TempDir own;
        ServerOptions options;
        options.maxMessageBytes = 4u * 1024 * 1024;
        options.connectionMemory = c.connectionMemory;
        options.memoryBudget = c.memoryBudget;
        LocalRelay relay(own, options);
        WsClient other(relay.port(), syncHeaders(alice, "other"));
        ASSERT_EQ(other.hello(0).at("type"), "records");

        WsClient greedy(relay.port(), syncHeaders(alice, "greedy"));
        greedy.sendText(large);
        EXPECT_EQ(greedy.awaitClose(), static_cast<int>(c.close));

        // other connected before the large message and still gets its small push accepted, as
        // revision 1.
        EXPECT_EQ(other.push("small", json::array{makeOp("t", 1, "other")}).at("accepted").as_array().size(), 1u);
        WsClient next(relay.port(), syncHeaders(alice, "next"));
        EXPECT_EQ(next.hello(0).at("latestRev").as_int64(), 1) << "the large push was not taken; the budget is back";
    }
}

// A device that stops reading while its space keeps changing: the write to it never
// finishes, so a close frame queued behind it would never leave. It is let go within a few
// seconds all the same, and what waited for it is given back to the relay's budget.
TEST_F(WebSocketTest, AClientThatStopsReadingIsLetGoAndItsMemoryGivenBack)
{
    ServerOptions options;
    // An 8 MiB backlog cap against 40 pushes of about 1 MB each. All of them fan out to stalled,
    // which reads nothing after its hello.
    options.maxBacklogBytes = 8u * 1024 * 1024;
    LocalRelay relay(dir, options);
    WsClient stalled(relay.port(), syncHeaders(alice, "stalled"));
    ASSERT_EQ(stalled.hello(0).at("type"), "records");
    WsClient writer(relay.port(), syncHeaders(alice, "writer"));
    ASSERT_EQ(writer.hello(0).at("type"), "records");
    ASSERT_EQ(relay.server().openConnections(), 2u);

    // Far more than the kernel's socket buffers and the cap together.
    for (int i = 1; i <= 40; ++i) {
        json::object op = makeOp("big", i, "writer");
        op["ciphertext"] = std::string(1'000'000, 'A');
        ASSERT_EQ(writer.push("p" + std::to_string(i), json::array{op}).at("accepted").as_array().size(), 1u);
    }
    // Polls every 20 ms for up to 5 s until only the writer is left. memoryHeld under 1 MiB
    // afterwards shows that what was queued for stalled was released.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (relay.server().openConnections() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(relay.server().openConnections(), 1u) << "the device that stopped reading is still connected";
    EXPECT_LT(relay.server().memoryHeld(), 1024u * 1024) << "what waited for it is still held";

    // The writer is served on.
    json::object op = makeOp("small", 1, "writer");
    EXPECT_EQ(writer.push("after", json::array{op}).at("accepted").as_array().size(), 1u);
}

TEST_F(WebSocketTest, ConnectionsPastTheCapAreClosedAtOnce)
{
    ServerOptions options;
    options.maxConnections = 2;
    LocalRelay relay(dir, options);
    // first sits in an optional so that reset can close it midway while second stays open.
    std::optional<WsClient> first(std::in_place, relay.port(), syncHeaders(alice, "first"));
    WsClient second(relay.port(), syncHeaders(alice, "second"));
    ASSERT_TRUE(first->isOpen() && second.isOpen());
    WsClient third(relay.port(), syncHeaders(alice, "third"));
    EXPECT_FALSE(third.isOpen()) << "closed before a request was read";
    EXPECT_EQ(second.hello(0).at("type"), "records") << "the open ones go on";

    first.reset();
    bool admitted = false;
    // The place may not be free the instant first closes, so a new connection is tried up to 200
    // times, 10 ms apart, for about 2 s.
    for (int i = 0; i < 200 && !admitted; ++i) {
        WsClient again(relay.port(), syncHeaders(alice, "again"));
        admitted = again.isOpen();
        if (!admitted)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(admitted) << "a closed connection frees its place";
}

// A stop that reaches a connection while its upgrade answer is still being written must
// wait for that write before sending the close frame: two writes at once on one stream
// abort a debug build and corrupt the stream in a release one. Clients upgrade in a loop
// so that the stop lands inside a handshake in some rounds.
TEST_F(WebSocketTest, StoppingDuringUpgradesWritesNoCloseOverTheUpgradeAnswer)
{
    // Eight rounds over the same dir, each with a new relay. The test asserts nothing itself: it
    // passes when every round stops and all client threads join without the process aborting.
    for (int round = 0; round < 8; ++round) {
        LocalRelay relay(dir);
        const std::uint16_t port = relay.port();  // not asked of a stopped relay
        std::atomic<int> upgraded{0};
        std::atomic<bool> stopped{false};
        std::vector<std::thread> clients;
        for (int c = 0; c < 4; ++c) {
            // c is copied into each thread; port, alice and the two atomics are shared by
            // reference.
            clients.emplace_back([&, c] {
                while (!stopped) {
                    WsClient client(port, syncHeaders(alice, "mac-" + std::to_string(c)));
                    if (client.isOpen())
                        ++upgraded;
                }
            });
        }
        // At least eight upgrades have finished before the stop, so clients are connecting
        // steadily when it comes.
        while (upgraded < 8)
            std::this_thread::yield();
        relay.stop();
        // Set only after stop returns, so clients keep starting handshakes throughout the stop.
        stopped = true;
        for (std::thread& client : clients)
            client.join();
    }
}

TEST_F(WebSocketTest, StopClosesWithGoingAwayAndARestartKeepsEveryAcknowledgedRecord)
{
    json::array ops;
    {
        LocalRelay relay(dir);
        WsClient a(relay.port(), syncHeaders(alice, "mac-a"));
        WsClient b(relay.port(), syncHeaders(alice, "mac-b"));
        b.hello(0);
        for (int i = 0; i < 20; ++i) {
            const json::object result = a.push("p" + std::to_string(i), json::array{makeOp("s" + std::to_string(i), i, "mac-a")});
            ASSERT_EQ(result.at("accepted").as_array()[0].at("rev").as_int64(), i + 1);
        }
        // stop runs on its own thread so that this one can read the going_away close on both a and
        // b while the stop is under way.
        std::thread stopper([&relay] { relay.stop(); });
        EXPECT_EQ(a.awaitClose(), static_cast<int>(websocket::close_code::going_away));
        EXPECT_EQ(b.awaitClose(), static_cast<int>(websocket::close_code::going_away));
        stopper.join();
    }
    // The first relay is destroyed at the end of the block. A new one over the same dir must hand
    // back all 20 acknowledged records in a single page with latestRev 20.
    LocalRelay again(dir);
    WsClient c(again.port(), syncHeaders(alice, "mac-c"));
    const std::vector<json::object> pages = c.helloPages(0);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].at("latestRev").as_int64(), 20);
    EXPECT_EQ(pages[0].at("records").as_array().size(), 20u);
}

TEST_F(WebSocketTest, ManyDevicesPushingAtOnceGetContiguousRevisions)
{
    LocalRelay relay(dir);
    WsClient listener(relay.port(), syncHeaders(alice, "listener"));
    listener.hello(0);

    constexpr int devices = 8;
    constexpr int pushesEach = 25;
    std::vector<std::thread> threads;
    std::atomic<int> accepted{0};
    // Eight threads, each with its own device connection, push 25 ops with distinct ids, so 200
    // revisions are handed out while the pushes interleave.
    for (int d = 0; d < devices; ++d) {
        threads.emplace_back([&, d] {
            const std::string device = "mac-" + std::to_string(d);
            WsClient client(relay.port(), syncHeaders(alice, device));
            for (int i = 0; i < pushesEach; ++i) {
                const json::object result =
                    client.push("p", json::array{makeOp(device + "-" + std::to_string(i), 1, device)});
                if (result.contains("accepted") && result.at("accepted").as_array().size() == 1)
                    ++accepted;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(accepted, devices * pushesEach);

    // The listener saw every change exactly once, in order, each starting where the last ended.
    std::int64_t expectedPrev = 0;
    // A changed message may carry several records. Its last revision becomes the next expected
    // prevRev, so any gap, repeat or reordering breaks the equality, and the loop ends at revision
    // 200.
    while (expectedPrev < devices * pushesEach) {
        const std::optional<json::object> changed = listener.read();
        ASSERT_TRUE(changed) << "missing changes after revision " << expectedPrev;
        ASSERT_EQ(changed->at("prevRev").as_int64(), expectedPrev);
        expectedPrev = revisionsOf(*changed).back();
    }
}

}  // namespace
}  // namespace narvelo::relay::test
