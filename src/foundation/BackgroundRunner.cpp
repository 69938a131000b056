#include "foundation/BackgroundRunner.h"

#include <QLoggingCategory>

#include <system_error>

#include <pthread.h>

namespace {

Q_LOGGING_CATEGORY(lcRunner, "narvelo.background", QtInfoMsg)

} // namespace

std::unique_ptr<BackgroundRunner> BackgroundRunner::create(const QString &name)
{
    return std::make_unique<ThreadBackgroundRunner>(name);
}

ThreadBackgroundRunner::ThreadBackgroundRunner(const QString &name)
    // A thread's name holds 15 bytes at most.
    : m_name(name.toUtf8().left(15))
{
}

ThreadBackgroundRunner::~ThreadBackgroundRunner()
{
    // The work posts `finished` before it reports itself done, so once it has run the
    // posted call is in the queue of m_receiver, whose destruction below drops it unrun.
    wait();
    {
        const std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ThreadBackgroundRunner::start(Step work, Step finished)
{
    if (!m_thread.joinable() && !m_noThread) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error &error) {
            m_noThread = true;
            qCWarning(lcRunner).noquote() << "[background]" << QString::fromUtf8(m_name)
                                          << "has no thread; its work runs on the calling thread:" << error.what();
        }
    }
    if (m_noThread) {
        work();
        QMetaObject::invokeMethod(&m_receiver, std::move(finished), Qt::QueuedConnection);
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(Work{std::move(work), std::move(finished)});
    }
    m_changed.notify_all();
}

void ThreadBackgroundRunner::wait()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queue.empty() && !m_running; });
}

void ThreadBackgroundRunner::run()
{
    pthread_setname_np(pthread_self(), m_name.constData());
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_ending; });
        if (m_queue.empty())
            return;
        Work next = std::move(m_queue.front());
        m_queue.pop_front();
        m_running = true;
        lock.unlock();
        next.work();
        // What the work held goes before the owner hears it is done, by its result step or
        // by wait(): it may refer to the owner, or share what the result step then changes.
        next.work = nullptr;
        QMetaObject::invokeMethod(&m_receiver, std::move(next.finished), Qt::QueuedConnection);
        next = Work{};
        lock.lock();
        m_running = false;
        m_changed.notify_all();
    }
}
