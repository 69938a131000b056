/*
 * Wires the QTimer-backed debouncer and the manual one's fire; both run onFire only when the wait
 * ends and only when it is set.
 */
#include "editor/Debouncer.h"

TimerDebouncer::TimerDebouncer(int ms)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(ms);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (onFire)
            onFire();
    });
}

DebouncerFactory TimerDebouncer::factory()
{
    return [](int ms) { return std::make_unique<TimerDebouncer>(ms); };
}

bool ManualDebouncer::fire()
{
    if (!m_active)
        return false;
    m_active = false;
    if (onFire)
        onFire();
    return true;
}
