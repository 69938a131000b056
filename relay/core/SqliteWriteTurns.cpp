/*
 * Gives the connections of one process to a file their write turns in ticket order. forFile finds
 * or makes the file's shared turns in a process-wide registry. take draws the next ticket and
 * blocks until it is served, and give serves the next one and wakes every waiter. Each take needs
 * exactly one give afterwards.
 */
#include "SqliteWriteTurns.h"

#include <map>
#include <string>
#include <system_error>

namespace narvelo::relay {

std::shared_ptr<SqliteWriteTurns> SqliteWriteTurns::forFile(const std::filesystem::path& file, bool& first)
{
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<SqliteWriteTurns>> registry;
    std::error_code ec;
    // A path that cannot be made canonical is keyed by its absolute form instead.
    std::filesystem::path key = std::filesystem::weakly_canonical(file, ec);
    if (ec)
        key = std::filesystem::absolute(file, ec);
    std::lock_guard lock(registryMutex);
    std::weak_ptr<SqliteWriteTurns>& slot = registry[key.string()];
    // The registry holds weak pointers: once every connection has let go, the next one makes fresh
    // turns and is first again.
    if (auto existing = slot.lock()) {
        first = false;
        return existing;
    }
    auto made = std::make_shared<SqliteWriteTurns>();
    slot = made;
    first = true;
    return made;
}

void SqliteWriteTurns::take()
{
    std::unique_lock lock(m_mutex);
    const std::uint64_t ticket = m_nextTicket++;
    m_changed.wait(lock, [&] { return m_serving == ticket; });
}

void SqliteWriteTurns::give()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_serving;
    }
    m_changed.notify_all();
}

}  // namespace narvelo::relay
