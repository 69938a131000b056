#pragma once

#include "sync/SyncTransport.h"

#include <QAbstractSocket>
#include <QByteArrayList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWebSocket;

// The transport on QWebSocket. `connected` is reported once the upgrade succeeded (101),
// so a failing relay never looks like a working one; a refused upgrade is reported once as
// httpError(status). A ping goes out every 30 s and a pong missing for 30 s more reports
// `disconnected`, so a half-open connection does not pass for a live one. Messages sent
// while the handshake is still running wait for it instead of being dropped.
class URLSessionSyncTransport final : public SyncTransport
{
public:
    struct Intervals
    {
        int pingMs = 30'000;
        int pongTimeoutMs = 30'000;
        int handshakeTimeoutMs = 60'000;
    };

    URLSessionSyncTransport();
    explicit URLSessionSyncTransport(Intervals intervals);
    ~URLSessionSyncTransport() override;

    void connect(const CloudSyncCredentials &credentials, const QString &deviceId) override;
    void disconnect() override;
    void send(const SyncClientMessage &message) override;

    // Largest frame accepted from the relay.
    static constexpr qint64 kMaxIncomingMessage = 64 * 1024 * 1024;

private:
    void onConnected();
    void onText(const QString &text);
    void onSocketError(QAbstractSocket::SocketError code);
    void onSocketClosed();
    void sendPing();
    void fail(const TransportEvent &event);
    void sendNow(const QByteArray &frame);

    Intervals m_intervals;
    QObject m_context; // receiver of every socket and timer connection
    QPointer<QWebSocket> m_socket;
    bool m_open = false;
    bool m_failed = false; // one terminal event per socket
    QByteArrayList m_waiting; // frames sent before the handshake finished
    QTimer m_pingTimer;
    QTimer m_pongTimer;
    QTimer m_handshakeTimer;
};
