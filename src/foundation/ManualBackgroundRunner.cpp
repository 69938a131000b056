/*
 * Keeps each started run in a list, oldest first, so a test can run or complete runs from either
 * end; wait() takes the newest and runs only its work.
 */
#include "foundation/ManualBackgroundRunner.h"

#include <utility>

void ManualBackgroundRunner::start(Step work, Step finished)
{
    // Tested before appending, so only runs already held count as overlapping.
    overlapped = overlapped || holdsRun();
    ++started;
    m_runs.append({std::move(work), std::move(finished)});
}

void ManualBackgroundRunner::wait()
{
    if (m_runs.isEmpty())
        return;
    Held last = m_runs.takeLast();
    if (last.work)
        last.work();
}

void ManualBackgroundRunner::runWork()
{
    if (!m_runs.isEmpty() && m_runs.first().work)
        std::exchange(m_runs.first().work, nullptr)();
}

void ManualBackgroundRunner::complete()
{
    if (!m_runs.isEmpty())
        finish(m_runs.takeFirst());
}

void ManualBackgroundRunner::completeNewest()
{
    if (!m_runs.isEmpty())
        finish(m_runs.takeLast());
}

void ManualBackgroundRunner::completeAll()
{
    while (holdsRun())
        complete();
}

void ManualBackgroundRunner::finish(Held held)
{
    if (held.work)
        held.work();
    if (held.finished)
        held.finished();
}
