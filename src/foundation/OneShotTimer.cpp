/*
 * Backs OneShotTimer with a single-shot QTimer, and implements the manual test timer, whose wait
 * ends only through fire().
 */
#include "foundation/OneShotTimer.h"

#include <QTimer>

#include <algorithm>
#include <climits>

namespace {

class QtOneShotTimer final : public OneShotTimer
{
public:
    QtOneShotTimer()
    {
        m_timer.setSingleShot(true);
        // The timer itself is the connection's context, so the connection goes with this object.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            // Copied first: the callback may start the timer again.
            const Callback callback = m_callback;
            if (callback)
                callback();
        });
    }

    void start(std::chrono::milliseconds delay, Callback callback) override
    {
        m_callback = std::move(callback);
        // QTimer takes int milliseconds, so a negative delay becomes zero and a longer one
        // INT_MAX.
        m_timer.start(std::chrono::milliseconds(std::clamp<qint64>(delay.count(), 0, INT_MAX)));
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    Callback m_callback;
};

} // namespace

std::unique_ptr<OneShotTimer> OneShotTimer::create()
{
    return std::make_unique<QtOneShotTimer>();
}

void ManualOneShotTimer::start(std::chrono::milliseconds delay, Callback callback)
{
    m_delay = delay;
    m_callback = std::move(callback);
    m_active = true;
}

void ManualOneShotTimer::fire()
{
    if (!m_active)
        return;
    // Cleared before the callback runs, so a callback that calls start() again leaves the new wait
    // active.
    m_active = false;
    const Callback callback = m_callback;
    if (callback)
        callback();
}
