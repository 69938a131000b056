/*
 * Runs sidebar readings on a private pool capped at one thread, so the work it starts runs one
 * item at a time; threaded() creates it.
 */
#include "app/SidebarReadingRunner.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

class ThreadedRunner final : public SidebarReadingRunner
{
public:
    ThreadedRunner() { m_pool.setMaxThreadCount(1); }
    ~ThreadedRunner() override { m_pool.waitForDone(); }

    QFuture<SidebarReading> start(Work work) override { return QtConcurrent::run(&m_pool, std::move(work)); }
    // Waits until queued and running work has ended; nothing is cancelled.
    void stop() override { m_pool.waitForDone(); }

private:
    QThreadPool m_pool;
};

} // namespace

std::unique_ptr<SidebarReadingRunner> SidebarReadingRunner::threaded()
{
    return std::make_unique<ThreadedRunner>();
}
