#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>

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

// The real runner: a pool of one thread, with Qt Core alone. Destroying it waits for the
// running work.
class ThreadBackgroundRunner final : public BackgroundRunner
{
public:
    explicit ThreadBackgroundRunner(const QString &name = QStringLiteral("background-work"));
    ~ThreadBackgroundRunner() override;

    void start(Step work, Step finished) override;
    void wait() override;

private:
    QObject m_receiver; // lives on the owner's thread; `finished` is queued to it
    QThreadPool m_pool;
    QFuture<void> m_future;
};
