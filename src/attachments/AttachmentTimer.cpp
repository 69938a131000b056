#include "attachments/AttachmentTimer.h"

#include <QTimer>

#include <algorithm>
#include <climits>

namespace {

class QtAttachmentTimer final : public AttachmentTimer
{
public:
    QtAttachmentTimer()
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
        m_callback = std::move(callback);
        // QTimer counts in int milliseconds; a longer wait is cut to the longest it can do,
        // after which the caller simply looks again.
        m_timer.start(std::chrono::milliseconds(std::clamp<qint64>(delay.count(), 0, INT_MAX)));
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    Callback m_callback;
};

} // namespace

std::unique_ptr<AttachmentTimer> AttachmentTimer::create()
{
    return std::make_unique<QtAttachmentTimer>();
}

void ManualAttachmentTimer::start(std::chrono::milliseconds delay, Callback callback)
{
    m_delay = delay;
    m_callback = std::move(callback);
    m_active = true;
}

void ManualAttachmentTimer::fire()
{
    if (!m_active)
        return;
    m_active = false;
    const Callback callback = m_callback;
    if (callback)
        callback();
}
