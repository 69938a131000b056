#pragma once

#include "sync/CloudSyncCredentials.h"
#include "sync/SyncClientMessage.h"
#include "sync/SyncServerMessage.h"

#include <QString>

#include <functional>
#include <optional>

// What the transport reports to the engine.
struct TransportEvent
{
    enum class Kind { Connected, Disconnected, Message, HttpError };

    Kind kind = Kind::Connected;
    QString error;               // Disconnected: what happened (may be empty)
    std::optional<SyncServerMessage> message; // Message
    int status = 0;              // HttpError: the upgrade's HTTP status
    // Disconnected: the socket's QAbstractSocket::SocketError, -1 when none was reported
    // (a close, a timeout of the transport's own).
    int socketError = -1;

    static TransportEvent connected() { return {Kind::Connected, {}, std::nullopt, 0}; }
    static TransportEvent disconnected(const QString &error, int socketError = -1)
    {
        return {Kind::Disconnected, error, std::nullopt, 0, socketError};
    }
    static TransportEvent received(const SyncServerMessage &m) { return {Kind::Message, {}, m, 0}; }
    static TransportEvent httpError(int status) { return {Kind::HttpError, {}, std::nullopt, status}; }
};

// The engine's view of the WebSocket to the relay. The transport never retries: it
// reports, and the engine decides about back-off and re-pairing.
class SyncTransport
{
public:
    virtual ~SyncTransport() = default;

    // Set once by the engine; events are dropped while it is unset. Always called on the
    // GUI thread.
    std::function<void(const TransportEvent &)> onEvent;

    // Opens a new socket, replacing any current one.
    virtual void connect(const CloudSyncCredentials &credentials, const QString &deviceId) = 0;
    // Closes the socket with code 1000; reports nothing.
    virtual void disconnect() = 0;
    // Sends one message; does nothing when there is no socket.
    virtual void send(const SyncClientMessage &message) = 0;

protected:
    void report(const TransportEvent &event)
    {
        if (onEvent)
            onEvent(event);
    }
};
