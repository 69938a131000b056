#pragma once

#include "app/SidebarReading.h"
#include "foundation/BackgroundRunner.h"

#include <QSemaphore>

#include <atomic>

#include <memory>

// Runs each reading on a real worker thread that holds before reading until the presenter
// waits for it (its teardown), so a test can tear the screen down while a reading runs.
class HeldSidebarRunner final : public BackgroundRunner
{
public:
    // What the test sees after the runner is gone.
    struct Seen
    {
        QSemaphore started;
        QSemaphore release;
        std::atomic_int finished = 0; // readings whose work ran to its end
    };

    explicit HeldSidebarRunner(std::shared_ptr<Seen> seen) : m_seen(std::move(seen)) {}
    ~HeldSidebarRunner() override { wait(); }

    void start(Step work, Step finished) override
    {
        m_inner.start(
            [seen = m_seen, work = std::move(work)] {
                seen->started.release();
                seen->release.acquire();
                work();
                ++seen->finished;
            },
            std::move(finished));
    }
    void wait() override
    {
        // Every reading held now or started later goes on.
        m_seen->release.release(1000);
        m_inner.wait();
    }

private:
    std::shared_ptr<Seen> m_seen;
    ThreadBackgroundRunner m_inner;
};
