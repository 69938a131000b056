#pragma once

#include "core/RelayCore.h"
#include "core/Storage.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace narvelo::relay {

// The threads where the core's writes run, each with a storage connection of its own, so
// that the thread driving the core (and with it every client) never waits for a disk or a
// database. A job's completion is handed to `post`, which runs it on the core's thread.
// Jobs start in the order they were given; with several connections they may overlap,
// which the core allows only for different spaces.
class StorageWorkers final : public StorageWork {
public:
    using Post = std::function<void(std::function<void()>)>;

    StorageWorkers(std::vector<std::unique_ptr<Storage>> connections, Post post);
    ~StorageWorkers() override;
    StorageWorkers(const StorageWorkers&) = delete;
    StorageWorkers& operator=(const StorageWorkers&) = delete;

    void start();
    // Finishes every job given so far, then stops the threads. Completions still posted
    // after the core's thread has stopped are simply not run: a push written but never
    // answered is pushed again by its device and recognised as a repeat.
    void stop();

    void run(std::function<void(Storage&)> job, std::function<void()> done) override;
    std::size_t commitSlots() const override { return m_connections.size(); }

private:
    struct Job {
        std::function<void(Storage&)> work;
        std::function<void()> done;
    };

    void loop(Storage& storage);

    std::vector<std::unique_ptr<Storage>> m_connections;
    Post m_post;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace narvelo::relay
