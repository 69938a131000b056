#include "sync/URLSessionSyncTransport.h"

#include "foundation/Log.h"

#include <QNetworkRequest>
#include <QRegularExpression>
#include <QWebSocket>

URLSessionSyncTransport::URLSessionSyncTransport()
    : URLSessionSyncTransport(Intervals{})
{
}

URLSessionSyncTransport::URLSessionSyncTransport(Intervals intervals)
    : m_intervals(intervals)
{
    m_pingTimer.setInterval(m_intervals.pingMs);
    m_pongTimer.setSingleShot(true);
    m_pongTimer.setInterval(m_intervals.pongTimeoutMs);
    m_handshakeTimer.setSingleShot(true);
    m_handshakeTimer.setInterval(m_intervals.handshakeTimeoutMs);
    QObject::connect(&m_pingTimer, &QTimer::timeout, &m_context, [this] { sendPing(); });
    QObject::connect(&m_pongTimer, &QTimer::timeout, &m_context,
                     [this] { fail(TransportEvent::disconnected(QStringLiteral("pong timeout"))); });
    QObject::connect(&m_handshakeTimer, &QTimer::timeout, &m_context,
                                          [this] {
                         fail(TransportEvent::disconnected(QStringLiteral("connection timed out"),
                                                           int(QAbstractSocket::SocketTimeoutError)));
                     });
}

URLSessionSyncTransport::~URLSessionSyncTransport()
{
    disconnect();
}

void URLSessionSyncTransport::connect(const CloudSyncCredentials &credentials, const QString &deviceId)
{
    disconnect();

    QNetworkRequest request(credentials.endpointUrl());
    request.setRawHeader("Authorization", "Bearer " + credentials.token.toUtf8());
    request.setRawHeader("X-User-Id", credentials.userId.toUtf8());
    request.setRawHeader("X-Device-Id", deviceId.toUtf8());

    auto *socket = new QWebSocket();
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessage);
    m_socket = socket;
    m_open = false;
    m_failed = false;
    QObject::connect(socket, &QWebSocket::connected, &m_context, [this] { onConnected(); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, &m_context,
                     [this](const QString &text) { onText(text); });
    QObject::connect(socket, &QWebSocket::pong, &m_context, [this] { m_pongTimer.stop(); });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &m_context,
                     [this](QAbstractSocket::SocketError code) { onSocketError(code); });
    QObject::connect(socket, &QWebSocket::disconnected, &m_context, [this] { onSocketClosed(); });
    m_handshakeTimer.start();
    socket->open(request);
}

void URLSessionSyncTransport::disconnect()
{
    m_pingTimer.stop();
    m_pongTimer.stop();
    m_handshakeTimer.stop();
    m_waiting.clear();
    m_open = false;
    if (!m_socket)
        return;
    // Detach first: the failures that closing causes belong to nobody.
    QWebSocket *socket = m_socket;
    m_socket.clear();
    QObject::disconnect(socket, nullptr, &m_context, nullptr);
    // A socket that is not (or no longer) connected has nobody to say goodbye to.
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->close(QWebSocketProtocol::CloseCodeNormal);
    else
        socket->abort();
    socket->deleteLater();
}

void URLSessionSyncTransport::send(const SyncClientMessage &message)
{
    if (!m_socket || m_failed)
        return;
    const QByteArray frame = message.encode();
    if (!m_open) {
        m_waiting.append(frame);
        return;
    }
    sendNow(frame);
}

void URLSessionSyncTransport::sendNow(const QByteArray &frame)
{
    const QString text = QString::fromUtf8(frame);
    const qint64 sent = m_socket->sendTextMessage(text);
    // A frame the socket would not take must not vanish: report the socket as gone so the
    // engine reconnects and sends again from its saved state.
    if (sent != qint64(frame.size()))
        fail(TransportEvent::disconnected(QStringLiteral("send failed")));
}

void URLSessionSyncTransport::onConnected()
{
    m_handshakeTimer.stop();
    m_open = true;
    m_pingTimer.start();
    // The frames held for this socket are taken before the engine hears of it: a handler
    // that reconnects at once starts a new socket whose frames must stay with it.
    const QWebSocket *socket = m_socket;
    const QByteArrayList waiting = std::exchange(m_waiting, {});
    report(TransportEvent::connected());
    for (const QByteArray &frame : waiting) {
        if (m_socket != socket || !m_open || m_failed)
            break;
        sendNow(frame);
    }
}

void URLSessionSyncTransport::onText(const QString &text)
{
    const auto decoded = SyncServerMessage::decode(text.toUtf8());
    if (const auto *message = std::get_if<SyncServerMessage>(&decoded))
        report(TransportEvent::received(*message));
    else
        qCInfo(lcCloudSync).noquote() << "[cloudsync] dropped a frame that is no server message";
}

void URLSessionSyncTransport::onSocketError(QAbstractSocket::SocketError code)
{
    if (!m_socket)
        return;
    const QString error = m_socket->errorString();
    // The upgrade's HTTP status is only given in the error text.
    static const QRegularExpression statusPattern(QStringLiteral("http status code: (\\d{3})"),
                                                  QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = statusPattern.match(error);
    if (!m_open && match.hasMatch())
        fail(TransportEvent::httpError(match.captured(1).toInt()));
    else
        fail(TransportEvent::disconnected(error, int(code)));
}

void URLSessionSyncTransport::onSocketClosed()
{
    // A refused or failed attempt may close before its error is signalled: the socket's
    // own error then says why.
    if (m_socket && !m_open && m_socket->error() != QAbstractSocket::UnknownSocketError) {
        onSocketError(m_socket->error());
        return;
    }
    // Over TLS the close of an attempt that never connected (a host name that does not
    // resolve) comes before the error that says why: wait for it one turn.
    if (m_socket && !m_open) {
        const QPointer<QWebSocket> socket = m_socket;
        QMetaObject::invokeMethod(
            &m_context,
            [this, socket] {
                if (socket && m_socket == socket)
                    fail(TransportEvent::disconnected(socket->closeReason()));
            },
            Qt::QueuedConnection);
        return;
    }
    fail(TransportEvent::disconnected(m_socket ? m_socket->closeReason() : QString()));
}

void URLSessionSyncTransport::sendPing()
{
    if (!m_socket || !m_open || m_failed)
        return;
    if (!m_pongTimer.isActive())
        m_pongTimer.start();
    m_socket->ping();
}

void URLSessionSyncTransport::fail(const TransportEvent &event)
{
    if (m_failed)
        return;
    m_failed = true;
    m_open = false;
    m_pingTimer.stop();
    m_pongTimer.stop();
    m_handshakeTimer.stop();
    m_waiting.clear();
    if (m_socket)
        m_socket->abort();
    report(event);
}
