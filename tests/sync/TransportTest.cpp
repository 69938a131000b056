/*
 * Drives URLSessionSyncTransport against a real relay process, which RelayTransportTest starts
 * fresh for each test, and against ScriptedPeer, a local TCP server that performs the WebSocket
 * upgrade by hand and then sends scripted frames. Recorder collects every TransportEvent through
 * onEvent. The transport only advances while Qt processes events, so each test spins the loop with
 * waitUntil and then pump, and asserts on the kinds, counts and order of the recorded events.
 * kShort shortens the ping and pong intervals so timeouts happen within a test's run time.
 */
#include "support/RelayProcess.h"
#include "support/TestSupport.h"
#include "sync/CloudSyncCredentials.h"
#include "sync/URLSessionSyncTransport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Processes events in 20 ms slices until done holds or ms pass, then returns done's final value,
// so a condition reached just at the deadline still passes.
bool waitUntil(const std::function<bool()> &done, int ms = 5000)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Runs the loop for the whole ms regardless of state; used after a wait to give unwanted extra
// events (a second message, a late disconnect) time to show up.
void pump(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// attach replaces the transport's onEvent, so only the last attached Recorder sees events; the
// handler captures this, so the Recorder must stay alive while the transport can still deliver
// events.
struct Recorder
{
    QList<TransportEvent> events;

    void attach(SyncTransport &t)
    {
        t.onEvent = [this](const TransportEvent &e) { events.append(e); };
    }
    int count(TransportEvent::Kind kind) const
    {
        return int(std::count_if(events.begin(), events.end(), [kind](const TransportEvent &e) { return e.kind == kind; }));
    }
};

// A WebSocket peer that does exactly what a test scripts: answers the upgrade with a given
// status, then sends given text frames and otherwise stays silent (never answers pings).
class ScriptedPeer
{
public:
    // Any value other than 101 makes onRead refuse the upgrade with that status and close the
    // connection.
    int status = 101;
    QList<QByteArray> framesAfterUpgrade;
    // Counts handshakes, both refused and accepted ones.
    int upgrades = 0;
    // What each upgraded connection sent after its handshake, in order of connection.
    QList<QByteArray> afterUpgrade;

    ScriptedPeer()
    {
        // Port 0 lets the system pick a free port; url() reads it back through serverPort().
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // Drains every pending connection, since one newConnection signal can stand for
            // several.
            while (QTcpSocket *s = m_server.nextPendingConnection())
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { onRead(s); });
        });
    }

    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/v1/sync").arg(m_server.serverPort()); }

private:
    void onRead(QTcpSocket *s)
    {
        // Each socket has its own buffer; after the handshake it is set to "done", so later bytes
        // go to afterUpgrade instead of being parsed as headers again.
        QByteArray &buffer = m_buffers[s];
        if (buffer.startsWith("done")) {
            afterUpgrade[m_index.value(s)] += s->readAll();
            return;
        }
        buffer += s->readAll();
        // Keeps accumulating until the empty line that ends the HTTP header block has arrived.
        if (!buffer.contains("\r\n\r\n"))
            return;
        QByteArray key;
        for (const QByteArray &line : buffer.split('\n')) {
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(18).trimmed();
        }
        buffer = "done";
        // Remembers which afterUpgrade slot this socket writes into, assigned in order of
        // handshake.
        m_index.insert(s, afterUpgrade.size());
        afterUpgrade.append(QByteArray());
        ++upgrades;
        if (status != 101) {
            // Refusal: the scripted status with an empty body, then the peer closes, so the client
            // sees an HTTP error and no upgrade.
            s->write("HTTP/1.1 " + QByteArray::number(status) + " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            s->disconnectFromHost();
            return;
        }
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        s->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
        for (const QByteArray &frame : framesAfterUpgrade) {
            QByteArray header;
            // A final, unmasked text frame; server frames carry no mask.
            header.append(char(0x81));
            // A one-byte length only encodes payloads up to 125 bytes.
            header.append(char(frame.size())); // frames in these tests stay under 126 bytes
            s->write(header + frame);
        }
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QTcpSocket *, qsizetype> m_index;
};

// The close code of the first client frame in `bytes` when it is a close frame (client
// frames are masked); -1 otherwise.
int closeCode(const QByteArray &bytes)
{
    // Requires a final close frame with the mask bit set, at least two payload bytes, and enough
    // bytes for the 2-byte header, 4-byte mask and 2-byte code.
    if (bytes.size() < 8 || quint8(bytes[0]) != 0x88 || !(quint8(bytes[1]) & 0x80) || (quint8(bytes[1]) & 0x7f) < 2)
        return -1;
    const QByteArray mask = bytes.mid(2, 4);
    // Unmasks the first two payload bytes and joins them big-endian; unmasked bytes 0x03 0xE8 give
    // 1000.
    return (quint8(bytes[6] ^ mask[0]) << 8) | quint8(bytes[7] ^ mask[1]);
}

CloudSyncCredentials credentialsFor(const QString &url)
{
    return CloudSyncCredentials::generate(url);
}

// Pings every 200 ms; a pong may take up to a second, so a loaded machine (CI on two
// cores) does not count as a silent relay.
const URLSessionSyncTransport::Intervals kShort{200, 1000, 5000};

class RelayTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets its own relay in a fresh directory, so no state carries over between
        // tests.
        m_relay = std::make_unique<RelayProcess>(QStringLiteral(NARVELO_RELAY_BINARY), TestSupport::freshDir("relay"));
        // On a failed start the relay's output is printed to explain why.
        ASSERT_TRUE(m_relay->start()) << m_relay->output().toStdString();
    }

    std::unique_ptr<RelayProcess> m_relay;
};

TEST_F(RelayTransportTest, ConnectsAfterTheUpgradeAndExchangesMessages)
{
    URLSessionSyncTransport transport(kShort);
    Recorder rec;
    rec.attach(transport);
    transport.connect(credentialsFor(m_relay->wsUrl()), "DEVICE-A");
    // connect works asynchronously: no event, not even Connected, is delivered from inside the
    // call.
    EXPECT_TRUE(rec.events.isEmpty()); // nothing before the handshake
    // Sent while the handshake runs: waits for it instead of being lost.
    transport.send(SyncClientMessage::hello(0));
    // The relay's answer to hello(0) is the only expected message; it must come after Connected.
    ASSERT_TRUE(waitUntil([&] { return rec.count(TransportEvent::Kind::Message) == 1; }));
    ASSERT_EQ(rec.events.first().kind, TransportEvent::Kind::Connected);
    EXPECT_EQ(rec.count(TransportEvent::Kind::Connected), 1);
    const auto *records = std::get_if<SyncServerMessage::Records>(&rec.events.last().message->body);
    ASSERT_NE(records, nullptr);
    // A new relay has no records, so the answer is an empty page at revision 0.
    EXPECT_EQ(records->latestRev, 0);
    EXPECT_FALSE(records->hasMore);

    // Pings are answered by the relay: the connection stays up over several intervals, more
    // than a pong's whole wait.
    pump(2600);
    // 2600 ms spans about thirteen 200 ms ping intervals and more than two full 1000 ms pong
    // waits, so missing pongs would have shown as a disconnect.
    EXPECT_EQ(rec.count(TransportEvent::Kind::Disconnected), 0);
}

// Two devices of one space: a push goes up from one, its result comes back to it, and
// the relay hands the change to the other.
TEST_F(RelayTransportTest, PushResultAndChangeTravelBetweenTwoDevices)
{
    const CloudSyncCredentials c = credentialsFor(m_relay->wsUrl());
    URLSessionSyncTransport a(kShort);
    URLSessionSyncTransport b(kShort);
    Recorder recA;
    Recorder recB;
    recA.attach(a);
    recB.attach(b);
    a.connect(c, "mac-deviceA");
    b.connect(c, "mac-deviceB");
    a.send(SyncClientMessage::hello(0));
    b.send(SyncClientMessage::hello(0));
    // Both devices must have their hello answered before the push, so B is already connected when
    // the change is sent out.
    ASSERT_TRUE(waitUntil([&] {
        return recA.count(TransportEvent::Kind::Message) == 1 && recB.count(TransportEvent::Kind::Message) == 1;
    }));

    // The op's id, updatedAt, orderKey, deviceId, nonce and ciphertext are compared below against
    // what B receives; nonce and ciphertext are base64 of 12 and 40 filler bytes.
    const SyncRecordOp op{"Ab12Cd34", 1740816000123, "V12", 0, "mac-deviceA",
                          QString::fromLatin1(QByteArray(12, 'n').toBase64()),
                          QString::fromLatin1(QByteArray(40, 'c').toBase64()), std::nullopt};
    a.send(SyncClientMessage::push("PUSH-1", {op}));
    // The second message is the push result for A and the change notice for B.
    ASSERT_TRUE(waitUntil([&] {
        return recA.count(TransportEvent::Kind::Message) == 2 && recB.count(TransportEvent::Kind::Message) == 2;
    }));

    const auto *result = std::get_if<SyncServerMessage::PushResult>(&recA.events.last().message->body);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->pushId, "PUSH-1");
    ASSERT_EQ(result->accepted.size(), 1);
    // The first record stored by a fresh relay is accepted at revision 1.
    EXPECT_EQ(result->accepted.first(), (SyncAccepted{"Ab12Cd34", 1}));
    EXPECT_TRUE(result->rejected.isEmpty());

    const auto *changed = std::get_if<SyncServerMessage::Changed>(&recB.events.last().message->body);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->prevRev, 0);
    ASSERT_EQ(changed->records.size(), 1);
    const SyncRecord &r = changed->records.first();
    // B gets the stored record: revision 1, with every other field equal to the pushed op.
    EXPECT_EQ(r, (SyncRecord{op.id, 1, op.updatedAt, op.orderKey, 0, op.deviceId, op.nonce, op.ciphertext}));
    EXPECT_EQ(recA.count(TransportEvent::Kind::Disconnected) + recB.count(TransportEvent::Kind::Disconnected), 0);
}

// The engine sends its hello from the connected handler, and may reconnect from there.
TEST_F(RelayTransportTest, ConnectedHandlerCanSendAndReconnect)
{
    const CloudSyncCredentials c = credentialsFor(m_relay->wsUrl());
    URLSessionSyncTransport transport(kShort);
    QList<TransportEvent> events;
    int connects = 0;
    // The handler runs for every event; only Connected events trigger a reconnect or a send.
    transport.onEvent = [&](const TransportEvent &e) {
        events.append(e);
        if (e.kind != TransportEvent::Kind::Connected)
            return;
        if (++connects == 1) {
            // Reconnects from inside the Connected handler, so the transport must cope with its
            // socket being replaced during its own callback.
            transport.connect(c, "DEVICE-A"); // the first socket is replaced at once
            transport.send(SyncClientMessage::hello(0));
        } else {
            transport.send(SyncClientMessage::hello(0));
        }
    };
    transport.connect(c, "DEVICE-A");
    transport.send(SyncClientMessage::hello(0)); // held for the first socket, which goes away
    // Two Connected events: one for the first socket and one for its replacement.
    ASSERT_TRUE(waitUntil([&] { return connects == 2; }));
    const auto messages = [&] {
        return std::count_if(events.begin(), events.end(),
                             [](const TransportEvent &e) { return e.kind == TransportEvent::Kind::Message; });
    };
    // The hello held for the second socket and the one sent from its handler both arrive.
    ASSERT_TRUE(waitUntil([&] { return messages() == 2; }));
    // Gives a third hello answer time to arrive, which would mean the one held for the first
    // socket was sent after all.
    pump(400);
    EXPECT_EQ(messages(), 2);
    // Replacing the socket from the handler reports no disconnect for the old one.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const TransportEvent &e) { return e.kind == TransportEvent::Kind::Disconnected; }),
              0);
}

TEST_F(RelayTransportTest, RefusedTokenIsOneHttpError)
{
    URLSessionSyncTransport transport(kShort);
    Recorder rec;
    rec.attach(transport);
    CloudSyncCredentials wrong = credentialsFor(m_relay->wsUrl());
    wrong.token += "x"; // no longer hashes to the user id
    transport.connect(wrong, "DEVICE-A");
    // Waits for the first event, then pump checks that nothing else follows.
    ASSERT_TRUE(waitUntil([&] { return !rec.events.isEmpty(); }));
    pump(500);
    ASSERT_EQ(rec.events.size(), 1);
    EXPECT_EQ(rec.events.first().kind, TransportEvent::Kind::HttpError);
    // The relay's 401 comes through as one HttpError carrying that status, with no Connected or
    // Disconnected.
    EXPECT_EQ(rec.events.first().status, 401);
}

TEST_F(RelayTransportTest, DisconnectRightAfterConnectReportsNothing)
{
    URLSessionSyncTransport transport(kShort);
    Recorder rec;
    rec.attach(transport);
    transport.connect(credentialsFor(m_relay->wsUrl()), "DEVICE-A");
    transport.disconnect();
    transport.send(SyncClientMessage::hello(0)); // no socket: nothing happens
    pump(600);
    // Cancelling before the handshake finishes reports nothing at all, not even a Disconnected.
    EXPECT_TRUE(rec.events.isEmpty());
}

TEST_F(RelayTransportTest, ConnectingTwiceLeavesOneLiveSocket)
{
    URLSessionSyncTransport transport(kShort);
    Recorder rec;
    rec.attach(transport);
    const CloudSyncCredentials c = credentialsFor(m_relay->wsUrl());
    transport.connect(c, "DEVICE-A");
    // A second connect before the first handshake finishes must replace the first attempt.
    transport.connect(c, "DEVICE-A");
    transport.send(SyncClientMessage::hello(0));
    ASSERT_TRUE(waitUntil([&] { return rec.count(TransportEvent::Kind::Message) == 1; }));
    pump(500);
    // Exactly one Connected and one answered hello, so only one socket was ever live.
    EXPECT_EQ(rec.count(TransportEvent::Kind::Connected), 1);
    EXPECT_EQ(rec.count(TransportEvent::Kind::Message), 1);
    EXPECT_EQ(rec.count(TransportEvent::Kind::Disconnected), 0);
}

TEST_F(RelayTransportTest, RelayGoingAwayIsReportedOnce)
{
    URLSessionSyncTransport transport(kShort);
    Recorder rec;
    rec.attach(transport);
    transport.connect(credentialsFor(m_relay->wsUrl()), "DEVICE-A");
    ASSERT_TRUE(waitUntil([&] { return rec.count(TransportEvent::Kind::Connected) == 1; }));
    // Stopping the relay ends the live connection from the server side.
    m_relay->stop();
    ASSERT_TRUE(waitUntil([&] { return rec.count(TransportEvent::Kind::Disconnected) == 1; }));
    pump(500);
    // A drop noticed through more than one path must still give only one Disconnected.
    EXPECT_EQ(rec.count(TransportEvent::Kind::Disconnected), 1);
}

TEST(TransportTest, UnreachableRelayIsDisconnectedNeverConnected)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    // Reserving a free port and closing it gives an address where a connection should be refused.
    probe.close(); // nothing listens there now
    URLSessionSyncTransport transport(kShort);
    Recorder rec;
    rec.attach(transport);
    transport.connect(credentialsFor(QStringLiteral("ws://127.0.0.1:%1/v1/sync").arg(port)), "DEVICE-A");
    ASSERT_TRUE(waitUntil([&] { return !rec.events.isEmpty(); }));
    pump(300);
    ASSERT_EQ(rec.events.size(), 1);
    // A failed connection attempt is a single Disconnected and never an HttpError or Connected.
    EXPECT_EQ(rec.events.first().kind, TransportEvent::Kind::Disconnected);
}

TEST(TransportTest, UpgradeStatusesAreReportedAsHttpErrors)
{
    // A fresh peer, transport and recorder for each status, so events from one round cannot leak
    // into the next.
    for (int status : {401, 503}) {
        SCOPED_TRACE(status);
        ScriptedPeer peer;
        peer.status = status;
        URLSessionSyncTransport transport(kShort);
        Recorder rec;
        rec.attach(transport);
        transport.connect(credentialsFor(peer.url()), "DEVICE-A");
        ASSERT_TRUE(waitUntil([&] { return !rec.events.isEmpty(); }));
        pump(300);
        ASSERT_EQ(rec.events.size(), 1);
        EXPECT_EQ(rec.events.first().kind, TransportEvent::Kind::HttpError);
        EXPECT_EQ(rec.events.first().status, status);
    }
}

TEST(TransportTest, BadFramesAreSkippedAndTheNextOneDelivered)
{
    ScriptedPeer peer;
    // The first frame is not JSON and the second has v 2 and lacks latestRev and hasMore; only the
    // third is expected to produce a Message.
    peer.framesAfterUpgrade = {"not json", R"({"v":2,"type":"records","records":[]})",
                               R"({"v":1,"type":"records","records":[],"latestRev":7,"hasMore":false})"};
    URLSessionSyncTransport transport(kShort);
    Recorder rec;
    rec.attach(transport);
    transport.connect(credentialsFor(peer.url()), "DEVICE-A");
    ASSERT_TRUE(waitUntil([&] { return rec.count(TransportEvent::Kind::Message) == 1; }));
    pump(100);
    EXPECT_EQ(rec.count(TransportEvent::Kind::Message), 1);
    const auto *records = std::get_if<SyncServerMessage::Records>(&rec.events.last().message->body);
    ASSERT_NE(records, nullptr);
    // latestRev 7 shows that the delivered message came from the third frame.
    EXPECT_EQ(records->latestRev, 7);
}

// A second connect replaces the first socket, which is closed normally (code 1000), and
// nothing is reported about the old one.
TEST(TransportTest, ReconnectClosesTheOldSocketWithNormalClosure)
{
    ScriptedPeer peer;
    URLSessionSyncTransport transport(kShort);
    Recorder rec;
    rec.attach(transport);
    const CloudSyncCredentials c = credentialsFor(peer.url());
    transport.connect(c, "DEVICE-A");
    ASSERT_TRUE(waitUntil([&] { return rec.count(TransportEvent::Kind::Connected) == 1; }));
    transport.connect(c, "DEVICE-A");
    ASSERT_TRUE(waitUntil([&] { return rec.count(TransportEvent::Kind::Connected) == 2; }));
    // The first connection's bytes after its handshake must begin with a close frame; closeCode
    // returns -1 until they do.
    ASSERT_TRUE(waitUntil([&] { return closeCode(peer.afterUpgrade.value(0)) >= 0; }));
    EXPECT_EQ(closeCode(peer.afterUpgrade.value(0)), 1000);
    EXPECT_EQ(peer.upgrades, 2);
    // The two Connected events are the only events: the replaced socket reports nothing.
    EXPECT_EQ(rec.events.size(), 2);
    transport.disconnect();
}

TEST(TransportTest, SilentPeerIsDisconnectedAfterThePongTimeout)
{
    ScriptedPeer peer; // completes the upgrade, then never answers a ping
    URLSessionSyncTransport transport(kShort);
    Recorder rec;
    rec.attach(transport);
    transport.connect(credentialsFor(peer.url()), "DEVICE-A");
    ASSERT_TRUE(waitUntil([&] { return rec.count(TransportEvent::Kind::Connected) == 1; }));
    // 3000 ms covers a 200 ms ping plus the 1000 ms pong wait with room for a slow machine.
    ASSERT_TRUE(waitUntil([&] { return rec.count(TransportEvent::Kind::Disconnected) == 1; }, 3000));
    EXPECT_EQ(rec.events.last().error, "pong timeout");
    pump(300);
    // Connected and then one Disconnected, with nothing reported after the timeout.
    EXPECT_EQ(rec.events.size(), 2);
}

} // namespace
