/*
 * Implements the relay probe with one QTcpSocket per timer tick. watch stores the host, port and
 * callback and starts the timer. Each tick drops the previous socket and opens a new connection.
 * The first socket that connects stops the timer and fires the callback once. Signals from a
 * socket that has since been replaced are ignored.
 */
#include "sync/RelayProbe.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

class TcpRelayProbe final : public RelayProbe
{
public:
    TcpRelayProbe()
    {
        // Each tick drops an attempt still pending (a host that drops packets would keep one
        // waiting for minutes) and starts a new one.
        QObject::connect(&m_timer, &QTimer::timeout, &m_context, [this] { attempt(); });
    }
    ~TcpRelayProbe() override { stop(); }

    void watch(const QUrl &endpoint, int intervalMs, std::function<void()> answered) override
    {
        stop();
        m_host = endpoint.host();
        const bool secure = endpoint.scheme() == QLatin1String("wss");
        m_port = quint16(endpoint.port(secure ? 443 : 80));
        m_answered = std::move(answered);
        if (m_host.isEmpty() || !m_answered)
            return;
        m_timer.setInterval(intervalMs);
        m_timer.start();
    }

    void stop() override
    {
        m_timer.stop();
        m_answered = nullptr;
        dropSocket();
    }

private:
    void attempt()
    {
        dropSocket();
        m_socket = new QTcpSocket();
        QTcpSocket *socket = m_socket;
        QObject::connect(socket, &QTcpSocket::connected, &m_context, [this, socket] {
            if (socket != m_socket)
                return;
            // The callback is taken out before the socket is dropped and before it runs, so it
            // cannot fire twice, and a watch() made from inside it keeps its new callback.
            std::function<void()> answered = std::exchange(m_answered, nullptr);
            m_timer.stop();
            dropSocket();
            if (answered)
                answered();
        });
        QObject::connect(socket, &QTcpSocket::errorOccurred, &m_context, [this, socket] {
            if (socket == m_socket)
                dropSocket(); // the next tick tries again
        });
        socket->connectToHost(m_host, m_port);
    }

    void dropSocket()
    {
        if (!m_socket)
            return;
        QTcpSocket *socket = std::exchange(m_socket, nullptr);
        // Disconnected before abort, so the error that abort may emit reaches no handler.
        QObject::disconnect(socket, nullptr, &m_context, nullptr);
        socket->abort();
        socket->deleteLater();
    }

    // Context of every connection, so the handlers are disconnected once the probe is destroyed.
    QObject m_context;
    QTimer m_timer;
    QString m_host;
    quint16 m_port = 0;
    QTcpSocket *m_socket = nullptr;
    std::function<void()> m_answered;
};

} // namespace

std::unique_ptr<RelayProbe> RelayProbe::create()
{
    return std::make_unique<TcpRelayProbe>();
}
