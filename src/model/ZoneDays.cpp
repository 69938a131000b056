#include "model/ZoneDays.h"

namespace {

constexpr qint64 kDayMs = 24 * 60 * 60 * 1000;

qint64 floorDiv(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

} // namespace

QDate ZoneDays::dayOf(const QDateTime &instant)
{
    if (!instant.isValid() || !m_zone.isValid())
        return instant.toTimeZone(m_zone).date();
    const qint64 ms = instant.toMSecsSinceEpoch();
    if (ms < m_from || ms >= m_to)
        learn(instant, ms);
    static const qint64 epochDay = QDate(1970, 1, 1).toJulianDay();
    return QDate::fromJulianDay(epochDay + floorDiv(ms + m_offsetMs, kDayMs));
}

void ZoneDays::learn(const QDateTime &instant, qint64 ms)
{
    m_offsetMs = qint64(m_zone.offsetFromUtc(instant)) * 1000;
    m_from = std::numeric_limits<qint64>::min();
    m_to = std::numeric_limits<qint64>::max();
    if (!m_zone.hasTransitions())
        return;
    // The last transition at or before the instant and the first after it.
    const QTimeZone::OffsetData before = m_zone.previousTransition(instant.addMSecs(1));
    const QTimeZone::OffsetData after = m_zone.nextTransition(instant);
    if (before.atUtc.isValid())
        m_from = before.atUtc.toMSecsSinceEpoch();
    if (after.atUtc.isValid())
        m_to = after.atUtc.toMSecsSinceEpoch();
    // A zone whose transitions do not bracket the instant as they should is asked each time.
    if (m_from > ms || m_to <= ms) {
        m_from = ms;
        m_to = ms + 1;
    }
}
