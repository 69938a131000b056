#pragma once

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <limits>
#include <utility>

// The calendar day of instants in one zone, as instant.toTimeZone(zone).date() gives it, for
// many instants in a row (every note of a journal): the zone's offset is looked up once for
// each span between two of its transitions, not once an instant. A conversion through the
// zone costs some 2,600 instructions, 33 M for the 12,700 notes of a 10 MB journal, read
// before the window first shows.
class ZoneDays
{
public:
    explicit ZoneDays(QTimeZone zone) : m_zone(std::move(zone)) {}

    QDate dayOf(const QDateTime &instant);

private:
    // The offset at `ms` and the span [m_from, m_to) over which it holds.
    void learn(const QDateTime &instant, qint64 ms);

    QTimeZone m_zone;
    qint64 m_from = 0;
    qint64 m_to = 0; // empty until learnt
    qint64 m_offsetMs = 0;
};
