#include "foundation/CoalescingRunQueue.h"

#include <utility>

CoalescingRunQueue::CoalescingRunQueue(std::unique_ptr<BackgroundRunner> runner)
    : m_runner(std::move(runner))
{
}

CoalescingRunQueue::~CoalescingRunQueue()
{
    if (m_running)
        m_runner->wait();
    m_runner.reset();
}

void CoalescingRunQueue::submit(Work work)
{
    if (m_running) {
        m_waiting = std::move(work);
        return;
    }
    start(std::move(work));
}

void CoalescingRunQueue::finish()
{
    while (m_running) {
        m_runner->wait();
        complete();
    }
}

void CoalescingRunQueue::start(Work work)
{
    m_running = true;
    const quint64 run = ++m_run;
    auto outcome = std::make_shared<Apply>();
    m_outcome = outcome;
    m_runner->start([work = std::move(work), outcome] { *outcome = work(); }, [this, run] { finished(run); });
}

void CoalescingRunQueue::finished(quint64 run)
{
    // A run that finish() already completed reports late; it is not completed twice.
    if (m_running && run == m_run)
        complete();
}

void CoalescingRunQueue::complete()
{
    m_running = false;
    const Apply apply = std::move(*m_outcome);
    m_outcome.reset();
    // The next run starts before this one's result is shown, so the disk stays busy; the
    // result still comes before the next run's.
    if (m_waiting)
        start(std::exchange(m_waiting, nullptr));
    if (apply)
        apply();
}
