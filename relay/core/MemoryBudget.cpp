/*
 * Reserves bytes first against one connection's own limit, then against the relay-wide budget, and
 * refuses without change when either would be exceeded.
 */
#include "MemoryBudget.h"

#include <algorithm>

namespace narvelo::relay {

bool MemoryBudget::take(std::size_t bytes)
{
    std::size_t used = m_used.load(std::memory_order_relaxed);
    do {
        // Written as used > limit - bytes so the sum cannot overflow; a failed exchange reloads
        // used and checks again.
        if (bytes > m_limit || used > m_limit - bytes)
            return false;
    } while (!m_used.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

bool MemoryAccount::take(std::size_t bytes)
{
    if (bytes > m_limit || m_held > m_limit - bytes) {
        m_lastRefusal = Refusal::Connection;
        return false;
    }
    if (!m_budget.take(bytes)) {
        m_lastRefusal = Refusal::Relay;
        return false;
    }
    m_held += bytes;
    return true;
}

void MemoryAccount::give(std::size_t bytes)
{
    // Clamped, so giving back more than is held never takes other connections' bytes off the
    // budget.
    bytes = std::min(bytes, m_held);
    m_held -= bytes;
    m_budget.give(bytes);
}

}  // namespace narvelo::relay
