#pragma once

#include <QFuture>
#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>

// Where the file work of a mirror or backup run happens. Writing a large note with its
// disk syncs takes tens of milliseconds, which must not fall on the window's thread.
// The owner starts one work at a time: start() again only after `finished` ran or wait()
// returned. Tests take a runner whose work runs only when they say so.
class OutputRunner
{
public:
    using Step = std::function<void()>;

    virtual ~OutputRunner() = default;

    // Runs `work` away from the calling thread, then `finished` on the calling thread
    // through its event loop. After wait() returned, `finished` may still come; after the
    // runner is destroyed it never does.
    virtual void start(Step work, Step finished) = 0;
    // Blocks until the work last started has run.
    virtual void wait() = 0;

    // A thread of its own per runner, so a write never waits behind other background work
    // (image decoding) and the writes of one owner run one after another.
    static std::unique_ptr<OutputRunner> create();
};

using OutputRunnerFactory = std::function<std::unique_ptr<OutputRunner>()>;

// The real runner. Destroying it waits for the running work.
class ThreadOutputRunner final : public OutputRunner
{
public:
    ThreadOutputRunner();
    ~ThreadOutputRunner() override;

    void start(Step work, Step finished) override;
    void wait() override;

private:
    QObject m_receiver; // lives on the owner's thread; `finished` is queued to it
    QThreadPool m_pool;
    QFuture<void> m_future;
};
