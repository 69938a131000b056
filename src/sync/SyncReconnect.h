#pragma once

#include "foundation/OneShotTimer.h"

#include <QUrl>

#include <functional>
#include <memory>

class QObject;
class RelayProbe;

// When the cloud sync engine connects again after its connection ended or an attempt
// failed: after a back-off that starts short and doubles up to a cap, or at once when the
// network comes back (the system's reachability, followed in production), when the relay's
// address accepts a connection again (a RelayProbe watching it) or when asked (the user
// came back to the window). `ready` says whether a connection is wanted and can be made
// now (the engine is waiting to reconnect and has credentials); `connect` makes it.
class SyncReconnect
{
public:
    struct Waits
    {
        int startMs = 1'000;
        int capMs = 60'000;
        int probeMs = 3'000; // between two tries of the relay's address
    };

    SyncReconnect(Waits waits, std::unique_ptr<OneShotTimer> timer, std::unique_ptr<RelayProbe> probe,
                  std::function<bool()> ready, std::function<void()> connect);
    ~SyncReconnect();

    // A connection is being made or came up: the back-off starts short again and the
    // relay's address is no longer watched.
    void connected();
    // A new start: the back-off starts short again.
    void resetBackoff() { m_backoffMs = m_waits.startMs; }
    // Connect again once the back-off has passed; the next wait is twice as long.
    void later();
    // Nothing answered at the relay's address: connect as soon as it accepts.
    void watchRelay(const QUrl &endpoint);
    // The attempt failed for another reason: the address is not watched.
    void stopWatchingRelay();
    // Connects at once when `ready`, the back-off starting short again.
    void now();
    // Follows the system's network reachability: online connects at once. Without a
    // reachability backend the back-off alone reconnects.
    void followNetwork();
    // No wait, no watch, no following any more (until the next later(), watchRelay() or
    // followNetwork()).
    void stop();

private:
    Waits m_waits;
    int m_backoffMs;
    std::unique_ptr<OneShotTimer> m_timer;
    std::unique_ptr<RelayProbe> m_probe; // none: the back-off alone
    std::unique_ptr<QObject> m_networkWatch; // receiver of the reachability signal
    std::function<bool()> m_ready;
    std::function<void()> m_connect;
};
