#pragma once

#include <atomic>
#include <cstddef>

namespace narvelo::relay {

// Bytes the relay may hold at once for what its clients send, over all connections. A
// client that would take more is turned away instead of the relay running out of memory
// and dropping everyone. Thread-safe.
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t limit)
        : m_limit(limit)
    {
    }

    // Takes the bytes if they fit, otherwise nothing.
    bool take(std::size_t bytes);
    void give(std::size_t bytes) { m_used.fetch_sub(bytes, std::memory_order_relaxed); }
    // Takes the bytes whether they fit or not: for what must go on even when all is spent.
    void force(std::size_t bytes) { m_used.fetch_add(bytes, std::memory_order_relaxed); }

    std::size_t used() const { return m_used.load(std::memory_order_relaxed); }
    std::size_t limit() const { return m_limit; }

private:
    const std::size_t m_limit;
    std::atomic<std::size_t> m_used{0};
};

// One connection's share of the budget: never more than its own limit, and only as long
// as the whole budget allows. Gives back what it holds when it goes. Used from one
// thread at a time.
class MemoryAccount {
public:
    enum class Refusal { None, Connection, Relay };

    MemoryAccount(MemoryBudget& budget, std::size_t limit)
        : m_budget(budget)
        , m_limit(limit)
    {
    }
    ~MemoryAccount() { m_budget.give(m_held); }
    MemoryAccount(const MemoryAccount&) = delete;
    MemoryAccount& operator=(const MemoryAccount&) = delete;

    bool take(std::size_t bytes);
    void give(std::size_t bytes);

    std::size_t held() const { return m_held; }
    // Which limit the last refused take() since forgetRefusal() met.
    Refusal lastRefusal() const { return m_lastRefusal; }
    void forgetRefusal() { m_lastRefusal = Refusal::None; }

private:
    MemoryBudget& m_budget;
    const std::size_t m_limit;
    std::size_t m_held = 0;
    Refusal m_lastRefusal = Refusal::None;
};

}  // namespace narvelo::relay
