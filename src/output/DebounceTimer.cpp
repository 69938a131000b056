/*
 * Gives DebounceTimer two forms: one driven by a single-shot QTimer on the event loop, and a
 * manual one that records the delay and fires only when fire() is called, with nothing to wait
 * for.
 */
#include "output/DebounceTimer.h"

#include <QTimer>

namespace {

class QtDebounceTimer final : public DebounceTimer
{
public:
    QtDebounceTimer()
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            // Copied first: the callback may start the timer again.
            const Callback callback = m_callback;
            if (callback)
                callback();
        });
    }

    void start(std::chrono::milliseconds delay, Callback callback) override
    {
        // Each start replaces the earlier callback and restarts the delay, so a burst of starts
        // runs only the last callback, once.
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

std::unique_ptr<DebounceTimer> DebounceTimer::create()
{
    return std::make_unique<QtDebounceTimer>();
}

void ManualDebounceTimer::start(std::chrono::milliseconds delay, Callback callback)
{
    m_delay = delay;
    m_callback = std::move(callback);
    m_active = true;
}

void ManualDebounceTimer::fire()
{
    if (!m_active)
        return;
    // Cleared before the call, so a callback that starts the timer again leaves it active.
    m_active = false;
    const Callback callback = m_callback;
    if (callback)
        callback();
}
