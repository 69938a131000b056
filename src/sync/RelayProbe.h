#pragma once

#include <QUrl>

#include <functional>
#include <memory>

// Watches, while the relay cannot be reached, for its address to accept a connection
// again: a plain TCP connection every few seconds, closed at once, carrying nothing. The
// engine then reconnects at once instead of waiting out a back-off that may have grown to
// a minute. Cheap enough to run through a long outage; never sends the credentials.
class RelayProbe
{
public:
    virtual ~RelayProbe() = default;
    // Starts (or restarts) watching `endpoint`'s host and port every `intervalMs`;
    // `answered` is called once, on the GUI thread, when it accepts, and watching ends.
    virtual void watch(const QUrl &endpoint, int intervalMs, std::function<void()> answered) = 0;
    virtual void stop() = 0;

    // The real one, over QTcpSocket.
    static std::unique_ptr<RelayProbe> create();
};
