#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Where work that must not fall on the window's thread happens: file writes with their
// disk syncs (mirror, backups, the sync state), which take tens of milliseconds on a
// large note. The owner starts one work at a time: start() again only after `finished`
// ran or wait() returned. Tests take a runner whose work runs only when they say so
// (ManualBackgroundRunner).
class BackgroundRunner
{
public:
    using Step = std::function<void()>;

    virtual ~BackgroundRunner() = default;

    // Runs `work` away from the calling thread, then `finished` on the calling thread
    // through its event loop. After wait() returned, `finished` may still come; after the
    // runner is destroyed it never does.
    virtual void start(Step work, Step finished) = 0;
    // Blocks until the work last started has run.
    virtual void wait() = 0;

    // A thread of its own per runner, so a write never waits behind other background work
    // (image decoding) and the works of one owner run one after another. `name` names the
    // thread.
    static std::unique_ptr<BackgroundRunner> create(const QString &name = QStringLiteral("background-work"));
};

using BackgroundRunnerFactory = std::function<std::unique_ptr<BackgroundRunner>()>;

// The real runner: one thread of its own, made at the first start, with Qt Core alone.
// Destroying it waits for the running work. Where no thread can be made (a process at its
// limit of threads or address space), each work runs on the calling thread inside start(),
// and `finished` still comes through the event loop: the owner goes on, more slowly, and
// nothing waits for a thread that never started.
class ThreadBackgroundRunner final : public BackgroundRunner
{
public:
    explicit ThreadBackgroundRunner(const QString &name = QStringLiteral("background-work"));
    ~ThreadBackgroundRunner() override;

    void start(Step work, Step finished) override;
    void wait() override;

private:
    struct Work
    {
        Step work;
        Step finished;
    };

    // The thread's loop: each work handed over, until the runner ends.
    void run();

    QObject m_receiver; // lives on the owner's thread; `finished` is queued to it
    QByteArray m_name;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Works handed over and not yet taken: one at most by the owners' rule, but a second
    // start() before the first ran still runs both, in order, as a pool's queue would.
    std::deque<Work> m_queue;
    // A work was taken by the thread and has not yet run to its end.
    bool m_running = false;
    bool m_ending = false;
    bool m_noThread = false;
    std::thread m_thread;
};
