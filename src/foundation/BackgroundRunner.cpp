#include "foundation/BackgroundRunner.h"

#include <QPromise>

std::unique_ptr<BackgroundRunner> BackgroundRunner::create(const QString &name)
{
    return std::make_unique<ThreadBackgroundRunner>(name);
}

ThreadBackgroundRunner::ThreadBackgroundRunner(const QString &name)
{
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(name);
}

ThreadBackgroundRunner::~ThreadBackgroundRunner()
{
    // The work posts `finished` before it reports itself done, so once it has run the
    // posted call is in the queue of m_receiver, whose destruction below drops it unrun.
    wait();
    m_pool.waitForDone();
}

void ThreadBackgroundRunner::start(Step work, Step finished)
{
    QObject *receiver = &m_receiver;
    // A promise of our own rather than a concurrent run, so that the foundation needs Qt
    // Core alone; a promise dropped unfinished still reports itself done.
    auto promise = std::make_shared<QPromise<void>>();
    m_future = promise->future();
    promise->start();
    m_pool.start([promise, work = std::move(work), finished = std::move(finished), receiver] {
        work();
        QMetaObject::invokeMethod(receiver, finished, Qt::QueuedConnection);
        promise->finish();
    });
}

void ThreadBackgroundRunner::wait()
{
    m_future.waitForFinished();
}
