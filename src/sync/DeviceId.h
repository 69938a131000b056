#pragma once

#include <QString>

class AppSettings;

// This device's id under "sync.cloud.deviceId", sent on every sync connection, with every
// pushed record and on every attachment request. One helper for every caller, so the
// WebSocket and HTTP headers always carry the same value.
namespace DeviceId {

// The stored id when present and not empty (kept unchanged, whatever its form); otherwise
// a new "mac-" + section id, stored and returned.
QString loadOrCreate(AppSettings &settings);

} // namespace DeviceId
