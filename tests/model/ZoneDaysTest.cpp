#include "model/ZoneDays.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <algorithm>
#include <random>
#include <vector>

namespace {

QDateTime utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

} // namespace

// Each instant's day is the one a conversion through the zone gives: in zones with and without
// daylight saving (and one whose clocks move by half an hour), at fixed offsets, on both sides
// of a transition and exactly on it, far in the past and the future, for instants newest
// first as a journal's notes come, and out of order.
TEST(ZoneDays, EachDayIsTheOneAConversionThroughTheZoneGives)
{
    std::vector<QTimeZone> zones{QTimeZone(0), QTimeZone(9 * 3600), QTimeZone(-(3 * 3600 + 1800))};
    for (const char *id : {"Europe/Berlin", "America/New_York", "Asia/Tokyo", "Australia/Lord_Howe",
                           "America/Sao_Paulo", "Pacific/Apia"}) {
        const QTimeZone zone(id);
        if (zone.isValid())
            zones.push_back(zone);
    }
    ASSERT_GT(zones.size(), size_t(4)) << "no zone data";

    std::vector<QDateTime> instants;
    // Around the spring and autumn changes of 2025 in Europe and North America, by minutes.
    for (const char *at : {"2025-03-30T00:00:00Z", "2025-10-26T00:00:00Z", "2025-03-09T06:00:00Z", "2025-11-02T05:00:00Z"}) {
        for (int minutes = -180; minutes <= 180; minutes += 15)
            instants.push_back(utc(at).addSecs(minutes * 60));
    }
    // A journal's notes newest first, a few hours apart, over decades.
    QDateTime note = utc("2040-06-01T23:59:59Z");
    std::mt19937 random(51);
    while (note > utc("1950-01-01T00:00:00Z")) {
        instants.push_back(note);
        note = note.addSecs(-std::uniform_int_distribution<int>(3600, 40 * 3600)(random));
    }
    std::vector<QDateTime> shuffled = instants;
    std::shuffle(shuffled.begin(), shuffled.end(), random);

    for (const QTimeZone &zone : zones) {
        SCOPED_TRACE(zone.id().toStdString());
        for (const std::vector<QDateTime> *order : {&instants, &shuffled}) {
            ZoneDays days(zone);
            for (const QDateTime &instant : *order) {
                ASSERT_EQ(days.dayOf(instant), instant.toTimeZone(zone).date())
                    << instant.toString(Qt::ISODateWithMs).toStdString();
            }
        }
        // The transitions themselves, and the millisecond before each.
        ZoneDays days(zone);
        for (const QTimeZone::OffsetData &change :
             zone.transitions(utc("1970-01-01T00:00:00Z"), utc("2030-01-01T00:00:00Z"))) {
            for (const QDateTime &instant : {change.atUtc.addMSecs(-1), change.atUtc}) {
                ASSERT_EQ(days.dayOf(instant), instant.toTimeZone(zone).date())
                    << instant.toString(Qt::ISODateWithMs).toStdString();
            }
        }
    }
}
