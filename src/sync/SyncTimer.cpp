/*
 * Backs SyncTimer with a single-shot QTimer, so each start runs its callback at most once.
 */
#include "sync/SyncTimer.h"

#include <QTimer>

namespace {

class QtSyncTimer final : public SyncTimer
{
public:
    QtSyncTimer()
    {
        m_timer.setSingleShot(true);
        // The timer is the connection's context, so the lambda is disconnected once m_timer is
        // destroyed.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            // Copied first: the callback may start the timer again.
            const Callback callback = m_callback;
            if (callback)
                callback();
        });
    }

    void start(std::chrono::milliseconds delay, Callback callback) override
    {
        // The callback is replaced before start restarts any running wait, so the replaced wait
        // never calls back.
        m_callback = std::move(callback);
        m_timer.start(delay);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    Callback m_callback;
};

} // namespace

std::unique_ptr<SyncTimer> SyncTimer::create()
{
    return std::make_unique<QtSyncTimer>();
}
