#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

namespace narvelo::relay {

// Turns at writing one SQLite file, shared by every connection of this process to it and
// given strictly in the order they were asked for. SQLite lets one transaction write at a
// time and makes the others poll its lock with growing sleeps; here a writer waiting
// behind a short transaction starts the moment it ends, and a connection writing a long
// series of short transactions cannot take turn after turn while another one waits.
class SqliteWriteTurns {
public:
    // The turns of `file` (an existing path), made on first use. `first` is set when no
    // other connection of this process holds the file's turns.
    static std::shared_ptr<SqliteWriteTurns> forFile(const std::filesystem::path& file, bool& first);

    void take();
    void give();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_nextTicket = 0;
    std::uint64_t m_serving = 0;
};

}  // namespace narvelo::relay
