#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A TCP forwarder between the clients and the relay that can break the line on demand:
// cut() drops every open connection at once; stall() keeps the open ones but stops
// forwarding on them, so only a missing pong can notice. New connections always forward.
class FaultProxy : public QObject
{
public:
    explicit FaultProxy(quint16 upstreamPort);
    ~FaultProxy() override;

    quint16 port() const { return m_server.serverPort(); }
    QString wsUrl() const;

    void cut();
    void stall();
    int connections() const { return m_accepted; }

private:
    struct Pair
    {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        bool stalled = false;
    };

    void accept();
    void forward(Pair *pair, QTcpSocket *from, QTcpSocket *to);

    quint16 m_upstreamPort;
    QTcpServer m_server;
    QList<Pair *> m_pairs;
    int m_accepted = 0;
};
