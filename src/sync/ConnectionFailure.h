#pragma once

#include "sync/SyncTransport.h"

#include <QString>

// Why a connection attempt to the relay failed, as the user reads it: "接続できません: "
// and a Japanese reason, then the socket's own technical text. Also tells whether the relay
// could not be reached at all (nothing answered at its address), which is when it is worth
// watching for it to come back rather than waiting out the back-off.
namespace ConnectionFailure {

struct Reason
{
    QString text;             // the user-visible line
    bool unreachable = false; // refused, no such host, no route, timed out
};

// For a Disconnected event of an attempt that never connected.
Reason describe(const TransportEvent &event);

} // namespace ConnectionFailure
