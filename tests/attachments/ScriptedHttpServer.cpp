#include "ScriptedHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

#include <memory>

ScriptedHttpServer::ScriptedHttpServer(QObject *parent)
    : QObject(parent)
{
    // Port 0 lets the system pick a free port.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // Several connections may be pending when the signal fires, so all of them are taken.
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

QString ScriptedHttpServer::wsUrl() const
{
    return QStringLiteral("ws://127.0.0.1:%1/v1/sync").arg(port());
}

void ScriptedHttpServer::serve(QTcpSocket *socket)
{
    // The socket deletes itself once the peer disconnects.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // The buffer is shared across calls for one socket, since a request may arrive over several
    // readyRead signals.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Header names are lower-cased, so the lookup below uses "content-length".
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // Without a Content-Length header the body is taken as empty.
        const qint64 length = request.headers.value("content-length", "0").toLongLong();
        // The 4 are the bytes of the blank line that ends the headers.
        if (buffer->size() - headerEnd - 4 < length)
            return; // the body is still coming
        request.body = buffer->mid(headerEnd + 4, length);
        buffer->clear();
        // Only one request is served per connection; any later bytes are left unread.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        requests.append(request);
        answer(socket, request);
    });
}

void ScriptedHttpServer::answer(QTcpSocket *socket, const Request &request)
{
    const Reply reply = handler ? handler(request) : Reply::answer(404);
    switch (reply.action) {
    // Stall writes nothing and keeps the connection open.
    case Reply::Action::Stall:
        return;
    case Reply::Action::NotHttp:
        socket->write("SSH-2.0-nothing-like-http\r\n\r\n");
        socket->disconnectFromHost();
        return;
    case Reply::Action::Stream: {
        QByteArray head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
        // A negative announcedLength leaves out Content-Length, so the body ends only when the
        // connection closes.
        if (reply.announcedLength >= 0)
            head += "Content-Length: " + QByteArray::number(reply.announcedLength) + "\r\n";
        socket->write(head + "\r\n");
        // Sent in pieces as the client reads, until it gives up or all is sent.
        auto left = std::make_shared<qint64>(reply.streamBytes);
        auto more = [socket, left] {
            // At most 1 MiB waits in the socket's buffer, written in 64 KiB pieces; each
            // bytesWritten signal tops it up again.
            while (*left > 0 && socket->bytesToWrite() < (1 << 20)) {
                const qint64 n = qMin<qint64>(*left, 1 << 16);
                socket->write(QByteArray(n, 'x'));
                *left -= n;
            }
            // Once every byte is queued, the connection closes after they are sent.
            if (*left == 0)
                socket->disconnectFromHost();
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
        return;
    }
    case Reply::Action::Answer:
        break;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\nConnection: close\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    // A HEAD reply with an empty body carries no Content-Length; any other reply gets the body's
    // length. HEAD never gets the body itself.
    if (request.method != "HEAD" || !reply.body.isEmpty())
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "\r\n";
    if (request.method != "HEAD")
        out += reply.body;
    socket->write(out);
    socket->disconnectFromHost();
}

CuttingProxy::CuttingProxy(quint16 upstreamPort, QObject *parent)
    : QObject(parent)
    , m_upstreamPort(upstreamPort)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            connectPair(socket);
    });
}

QString CuttingProxy::wsUrl() const
{
    return QStringLiteral("ws://127.0.0.1:%1/v1/sync").arg(m_server.serverPort());
}

void CuttingProxy::connectPair(QTcpSocket *client)
{
    // The upstream socket is a child of client, so it is deleted along with it.
    auto *upstream = new QTcpSocket(client);
    auto pending = std::make_shared<QByteArray>();
    auto sent = std::make_shared<qint64>(0);
    // The QPointer lets the disconnect handler check that the upstream socket still exists.
    const QPointer<QTcpSocket> up(upstream);
    upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);

    connect(client, &QTcpSocket::disconnected, client, [client, up] {
        if (up)
            up->disconnectFromHost();
        client->deleteLater();
    });
    // Bytes the client sent before the upstream connection came up are written first, in their
    // original order.
    connect(upstream, &QTcpSocket::connected, upstream, [upstream, pending] {
        upstream->write(*pending);
        pending->clear();
    });
    connect(client, &QTcpSocket::readyRead, this, [this, client, upstream, pending, sent] {
        const QByteArray data = client->readAll();
        *sent += data.size();
        // The total counts every byte from this client. Once it passes 16 KiB with cutUploads set,
        // both sockets are aborted and nothing more is relayed.
        if (cutUploads && *sent > 16 * 1024) {
            ++cuts;
            upstream->abort();
            client->abort();
            return;
        }
        if (upstream->state() == QAbstractSocket::ConnectedState)
            upstream->write(data);
        else
            *pending += data;
    });
    connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
    connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
}
