#pragma once

#include "sync/SyncState.h"

#include <QString>

#include <optional>

// The client's half of the relay's compare-and-set: each push names the revision of the
// record its text was made from, and a refused push is merged with the relay's version
// and sent again. Pure functions over the sync state.
namespace SyncCompareAndSet {

// The base revision a push of the record names: the revision of its last version agreed
// with the relay, 0 when this device never held one, nothing when that is not known (a
// state kept before revisions were: the relay's older rule applies to it).
std::optional<qint64> baseRevFor(const SyncState &state, const QString &id);

// Whether a remote version of the record can be merged three-way against the agreed base
// text: this device knows the base's revision and the remote version is that one or a
// later one (every later version the relay took descends from it).
bool baseIsExact(const SyncState &state, const QString &id, qint64 remoteRev, bool baseTextKept);

// How long to wait before pushing again after `refusals` pushes in a row were refused:
// the usual debounce, doubled with each refusal up to a minute; nothing once
// kMaxRetries were refused (the next edit, hello answer or connection pushes again).
inline constexpr int kMaxRetries = 8;
inline constexpr int kMaxWaitMs = 60'000;
std::optional<int> retryWaitMs(int refusals, int debounceMs);

} // namespace SyncCompareAndSet
