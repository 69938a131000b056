#include "output/OutputRunner.h"

#include <QtConcurrent/QtConcurrentRun>

std::unique_ptr<OutputRunner> OutputRunner::create()
{
    return std::make_unique<ThreadOutputRunner>();
}

ThreadOutputRunner::ThreadOutputRunner()
{
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("output-writes"));
}

ThreadOutputRunner::~ThreadOutputRunner()
{
    // The work posts `finished` as its last act, so once it has run the posted call is in
    // the queue of m_receiver, whose destruction below drops it unrun.
    wait();
    m_pool.waitForDone();
}

void ThreadOutputRunner::start(Step work, Step finished)
{
    QObject *receiver = &m_receiver;
    m_future = QtConcurrent::run(&m_pool, [work = std::move(work), finished = std::move(finished), receiver] {
        work();
        QMetaObject::invokeMethod(receiver, finished, Qt::QueuedConnection);
    });
}

void ThreadOutputRunner::wait()
{
    m_future.waitForFinished();
}
