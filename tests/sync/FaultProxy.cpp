/*
 * Relays TCP connections from clients on a local port the system picks to a relay on upstreamPort,
 * and can break those connections on demand. accept() pairs each client socket with a new upstream
 * socket. readyRead on either side forwards bytes to the other, and a disconnect on either side
 * aborts both. cut() aborts every pair and stall() silences every existing pair, while pairs
 * accepted later forward normally.
 */
#include "FaultProxy.h"

FaultProxy::FaultProxy(quint16 upstreamPort)
    : m_upstreamPort(upstreamPort)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &FaultProxy::accept);
}

FaultProxy::~FaultProxy()
{
    m_server.close();
    for (Pair *pair : std::as_const(m_pairs)) {
        for (QTcpSocket *socket : {pair->client.data(), pair->upstream.data()}) {
            if (socket) {
                // The proxy's lambdas are detached before each delete, so teardown does not
                // trigger forward() or the abort of the other socket.
                socket->disconnect(this);
                delete socket;
            }
        }
    }
    qDeleteAll(m_pairs);
}

QString FaultProxy::wsUrl() const
{
    return QStringLiteral("ws://127.0.0.1:%1/v1/sync").arg(port());
}

void FaultProxy::accept()
{
    // Every pending connection is drained, since one newConnection signal can cover several
    // clients.
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        ++m_accepted;
        auto *pair = new Pair;
        m_pairs.append(pair);
        pair->client = client;
        pair->upstream = new QTcpSocket(this);
        client->setParent(this);
        QTcpSocket *upstream = pair->upstream;
        connect(client, &QTcpSocket::readyRead, this, [this, pair] { forward(pair, pair->client, pair->upstream); });
        connect(upstream, &QTcpSocket::readyRead, this, [this, pair] { forward(pair, pair->upstream, pair->client); });
        // The QPointer checks skip a socket that has already been deleted.
        auto closeBoth = [pair] {
            if (pair->client)
                pair->client->abort();
            if (pair->upstream)
                pair->upstream->abort();
        };
        connect(client, &QTcpSocket::disconnected, this, closeBoth);
        connect(upstream, &QTcpSocket::disconnected, this, closeBoth);
        // Bytes the client sends before the relay answers wait in the socket's buffer.
        upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
    }
}

void FaultProxy::forward(Pair *pair, QTcpSocket *from, QTcpSocket *to)
{
    // A stalled pair leaves the bytes unread in the sender's buffer. Nothing reaches the other
    // side, but the connection stays open.
    if (pair->stalled || !from || !to)
        return;
    to->write(from->readAll());
}

void FaultProxy::cut()
{
    // Pairs stay in the list after the abort, and their sockets are deleted only with the proxy.
    for (Pair *pair : std::as_const(m_pairs)) {
        if (pair->client)
            pair->client->abort();
        if (pair->upstream)
            pair->upstream->abort();
    }
}

void FaultProxy::stall()
{
    for (Pair *pair : std::as_const(m_pairs))
        pair->stalled = true;
}
