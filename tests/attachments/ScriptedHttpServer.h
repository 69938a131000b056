#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// A tiny HTTP server on 127.0.0.1 that answers each request as the test scripts it, and
// records what it received. It can answer, stay silent, answer with something that is not
// HTTP, or stream a body without end. Every answer closes the connection.
class ScriptedHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    struct Reply
    {
        enum class Action { Answer, Stall, NotHttp, Stream };
        Action action = Action::Answer;
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        qint64 streamBytes = 0;          // Stream: how much body to send
        qint64 announcedLength = -1;     // Stream: a Content-Length to announce (-1: none)

        static Reply answer(int status, const QByteArray &body = {}, const QList<QPair<QByteArray, QByteArray>> &headers = {})
        {
            Reply r;
            r.status = status;
            r.body = body;
            r.headers = headers;
            return r;
        }
        static Reply of(Action action)
        {
            Reply r;
            r.action = action;
            return r;
        }
        static Reply stream(qint64 bytes, qint64 announcedLength)
        {
            Reply r = of(Action::Stream);
            r.streamBytes = bytes;
            r.announcedLength = announcedLength;
            return r;
        }
    };

    explicit ScriptedHttpServer(QObject *parent = nullptr);

    std::function<Reply(const Request &)> handler; // default: 404
    QList<Request> requests;

    quint16 port() const { return m_server.serverPort(); }
    QString wsUrl() const; // "ws://127.0.0.1:<port>/v1/sync"

private:
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);

    QTcpServer m_server;
};

// Passes TCP connections through to the relay. While `cutUploads` is set, a connection that
// sends more than a small request's worth towards the relay is broken off in the middle, as
// a network failure during an upload would.
class CuttingProxy : public QObject
{
    Q_OBJECT
public:
    explicit CuttingProxy(quint16 upstreamPort, QObject *parent = nullptr);

    bool cutUploads = false;
    int cuts = 0;

    QString wsUrl() const;

private:
    void connectPair(QTcpSocket *client);

    QTcpServer m_server;
    quint16 m_upstreamPort;
};
