#pragma once

#include "app/SidebarReadingRunner.h"

#include <QPromise>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <vector>

// Runs each sidebar reading on this thread when the test says so, in any order.
class ManualSidebarRunner final : public SidebarReadingRunner
{
public:
    struct Job
    {
        Work work;
        QPromise<SidebarReading> promise;
        bool done = false;
    };

    QFuture<SidebarReading> start(Work work) override
    {
        auto job = std::make_unique<Job>();
        job->work = std::move(work);
        job->promise.start();
        QFuture<SidebarReading> future = job->promise.future();
        jobs.push_back(std::move(job));
        return future;
    }
    // Nothing runs by itself: whatever is left is read now.
    void stop() override
    {
        for (std::size_t i = 0; i < jobs.size(); ++i)
            finish(i);
    }

    // Reads job `index`'s text and hands the result back.
    void finish(std::size_t index)
    {
        Job &job = *jobs.at(index);
        if (job.done)
            return;
        job.done = true;
        job.promise.addResult(job.work());
        job.promise.finish();
    }

    std::vector<std::unique_ptr<Job>> jobs;
};

// Runs each reading on a real worker thread that holds before reading until the runner
// is stopped, so a test can tear the screen down while a reading runs.
class HeldSidebarRunner final : public SidebarReadingRunner
{
public:
    // What the test sees after the runner is gone.
    struct Seen
    {
        QSemaphore started;
        QSemaphore release;
        std::vector<SidebarReading> results;
    };

    explicit HeldSidebarRunner(std::shared_ptr<Seen> seen) : m_seen(std::move(seen)) {}
    ~HeldSidebarRunner() override { stop(); }

    QFuture<SidebarReading> start(Work work) override
    {
        return QtConcurrent::run(&m_pool, [seen = m_seen, work = std::move(work)] {
            seen->started.release();
            seen->release.acquire();
            SidebarReading result = work();
            seen->results.push_back(result);
            return result;
        });
    }
    void stop() override
    {
        // Every reading held now or started later goes on.
        m_seen->release.release(1000);
        m_pool.waitForDone();
    }

private:
    std::shared_ptr<Seen> m_seen;
    QThreadPool m_pool;
};
