/*
 * Runs storage jobs on a pool of threads, one per storage connection, that share one queue. run
 * queues a job with its completion, and a free thread runs the job on its own connection, then
 * passes the completion to the Post callback. stop lets the queue drain before the threads end.
 */
#include "StorageWorkers.h"

namespace narvelo::relay {

StorageWorkers::StorageWorkers(std::vector<std::unique_ptr<Storage>> connections, Post post)
    : m_connections(std::move(connections))
    , m_post(std::move(post))
{
}

StorageWorkers::~StorageWorkers()
{
    stop();
}

void StorageWorkers::start()
{
    std::lock_guard lock(m_mutex);
    m_stopping = false;
    for (auto& connection : m_connections)
        m_threads.emplace_back([this, storage = connection.get()] { loop(*storage); });
}

void StorageWorkers::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    // Emptied so that the destructor's second stop joins nothing twice.
    m_threads.clear();
}

void StorageWorkers::run(std::function<void(Storage&)> job, std::function<void()> done)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({std::move(job), std::move(done)});
    }
    m_wake.notify_one();
}

void StorageWorkers::loop(Storage& storage)
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Wakes on stopping or work, but returns only once the queue is empty, so jobs queued
            // before stop still run.
            if (m_jobs.empty())
                return;  // stopping, and every job given is done
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job.work(storage);
        // done does not run on this thread: it goes to m_post, which decides where it runs.
        m_post(std::move(job.done));
    }
}

}  // namespace narvelo::relay
