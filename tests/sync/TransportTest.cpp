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

bool waitUntil(const std::function<bool()> &done, int ms = 5000)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void pump(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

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
    int status = 101;
    QList<QByteArray> framesAfterUpgrade;
    int upgrades = 0;

    ScriptedPeer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { onRead(s); });
        });
    }

    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/v1/sync").arg(m_server.serverPort()); }

private:
    void onRead(QTcpSocket *s)
    {
        QByteArray &buffer = m_buffers[s];
        buffer += s->readAll();
        if (buffer.startsWith("done") || !buffer.contains("\r\n\r\n"))
            return;
        QByteArray key;
        for (const QByteArray &line : buffer.split('\n')) {
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(18).trimmed();
        }
        buffer = "done";
        ++upgrades;
        if (status != 101) {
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
            header.append(char(0x81));
            header.append(char(frame.size())); // frames in these tests stay under 126 bytes
            s->write(header + frame);
        }
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

CloudSyncCredentials credentialsFor(const QString &url)
{
    return CloudSyncCredentials::generate(url);
}

const URLSessionSyncTransport::Intervals kShort{200, 300, 5000};

class RelayTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_relay = std::make_unique<RelayProcess>(QStringLiteral(NARVELO_RELAY_BINARY), TestSupport::freshDir("relay"));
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
    EXPECT_TRUE(rec.events.isEmpty()); // nothing before the handshake
    // Sent while the handshake runs: waits for it instead of being lost.
    transport.send(SyncClientMessage::hello(0));
    ASSERT_TRUE(waitUntil([&] { return rec.count(TransportEvent::Kind::Message) == 1; }));
    ASSERT_EQ(rec.events.first().kind, TransportEvent::Kind::Connected);
    EXPECT_EQ(rec.count(TransportEvent::Kind::Connected), 1);
    const auto *records = std::get_if<SyncServerMessage::Records>(&rec.events.last().message->body);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(records->latestRev, 0);
    EXPECT_FALSE(records->hasMore);

    // Pings are answered by the relay: the connection stays up over several intervals.
    pump(1200);
    EXPECT_EQ(rec.count(TransportEvent::Kind::Disconnected), 0);
}

TEST_F(RelayTransportTest, RefusedTokenIsOneHttpError)
{
    URLSessionSyncTransport transport(kShort);
    Recorder rec;
    rec.attach(transport);
    CloudSyncCredentials wrong = credentialsFor(m_relay->wsUrl());
    wrong.token += "x"; // no longer hashes to the user id
    transport.connect(wrong, "DEVICE-A");
    ASSERT_TRUE(waitUntil([&] { return !rec.events.isEmpty(); }));
    pump(500);
    ASSERT_EQ(rec.events.size(), 1);
    EXPECT_EQ(rec.events.first().kind, TransportEvent::Kind::HttpError);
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
    EXPECT_TRUE(rec.events.isEmpty());
}

TEST_F(RelayTransportTest, ConnectingTwiceLeavesOneLiveSocket)
{
    URLSessionSyncTransport transport(kShort);
    Recorder rec;
    rec.attach(transport);
    const CloudSyncCredentials c = credentialsFor(m_relay->wsUrl());
    transport.connect(c, "DEVICE-A");
    transport.connect(c, "DEVICE-A");
    transport.send(SyncClientMessage::hello(0));
    ASSERT_TRUE(waitUntil([&] { return rec.count(TransportEvent::Kind::Message) == 1; }));
    pump(500);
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
    m_relay->stop();
    ASSERT_TRUE(waitUntil([&] { return rec.count(TransportEvent::Kind::Disconnected) == 1; }));
    pump(500);
    EXPECT_EQ(rec.count(TransportEvent::Kind::Disconnected), 1);
}

TEST(TransportTest, UnreachableRelayIsDisconnectedNeverConnected)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close(); // nothing listens there now
    URLSessionSyncTransport transport(kShort);
    Recorder rec;
    rec.attach(transport);
    transport.connect(credentialsFor(QStringLiteral("ws://127.0.0.1:%1/v1/sync").arg(port)), "DEVICE-A");
    ASSERT_TRUE(waitUntil([&] { return !rec.events.isEmpty(); }));
    pump(300);
    ASSERT_EQ(rec.events.size(), 1);
    EXPECT_EQ(rec.events.first().kind, TransportEvent::Kind::Disconnected);
}

TEST(TransportTest, UpgradeStatusesAreReportedAsHttpErrors)
{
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
    EXPECT_EQ(records->latestRev, 7);
}

TEST(TransportTest, SilentPeerIsDisconnectedAfterThePongTimeout)
{
    ScriptedPeer peer; // completes the upgrade, then never answers a ping
    URLSessionSyncTransport transport(kShort);
    Recorder rec;
    rec.attach(transport);
    transport.connect(credentialsFor(peer.url()), "DEVICE-A");
    ASSERT_TRUE(waitUntil([&] { return rec.count(TransportEvent::Kind::Connected) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return rec.count(TransportEvent::Kind::Disconnected) == 1; }, 3000));
    EXPECT_EQ(rec.events.last().error, "pong timeout");
    pump(300);
    EXPECT_EQ(rec.events.size(), 2);
}

} // namespace
