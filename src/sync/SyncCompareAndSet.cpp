/*
 * Implements the client's compare-and-set helpers as reads of the sync state, plus a retry delay
 * that doubles up to a cap.
 */
#include "sync/SyncCompareAndSet.h"

#include <algorithm>

namespace SyncCompareAndSet {

std::optional<qint64> baseRevFor(const SyncState &state, const QString &id)
{
    const auto known = state.baseRevs.find(id);
    if (known != state.baseRevs.end())
        return known->second;
    if (state.baseRevsPartial)
        return std::nullopt;
    return 0;
}

bool baseIsExact(const SyncState &state, const QString &id, qint64 remoteRev, bool baseTextKept)
{
    const auto known = state.baseRevs.find(id);
    return baseTextKept && known != state.baseRevs.end() && remoteRev >= known->second;
}

std::optional<int> retryWaitMs(int refusals, int debounceMs)
{
    if (refusals > kMaxRetries)
        return std::nullopt;
    // Example: with 3 refusals and a debounce of 500, the wait goes 500, 1000, 2000 ms. A debounce
    // of 0 or less starts at 1 ms.
    qint64 wait = std::max(debounceMs, 1);
    for (int i = 1; i < refusals && wait < kMaxWaitMs; ++i)
        wait *= 2;
    return int(std::min<qint64>(wait, kMaxWaitMs));
}

} // namespace SyncCompareAndSet
