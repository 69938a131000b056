/*
 * Checks how IsoDate reads and writes UTC timestamps. parse reads a date-time with whole seconds
 * and a zone of Z or a numeric offset into a UTC time and refuses the other forms in the table;
 * parses must agree with it. format writes whole seconds in UTC with a Z, flooring any
 * milliseconds, and is compared with Qt's own pattern formatter across the calendar.
 * parseCanonical and isCanonical accept a text only when format would write the parsed time back
 * unchanged, which the last test checks over edge cases and a sweep of years.
 */
#include "foundation/IsoDate.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 kMarch1At8 = 1740816000; // 2025-03-01T08:00:00Z

struct ParseCase
{
    const char *text;
    std::optional<qint64> secs; // nullopt: refused
};

TEST(IsoDate, ParseTable)
{
    const ParseCase cases[] = {
        {"2025-03-01T08:00:00Z", kMarch1At8},
        {"2025-03-01T17:00:00+09:00", kMarch1At8},
        {"2025-03-01T17:00:00+0900", kMarch1At8},
        {"2025-03-01T03:30:00-04:30", kMarch1At8},
        {"2025-03-01T08:00:00", std::nullopt},        // no zone: never read as local time
        {"2025-03-01T08:00Z", std::nullopt},          // no seconds
        {"2025-03-01T08:00:00.123Z", std::nullopt},   // fraction
        {"2025-03-01 08:00:00Z", std::nullopt},       // space for T
        {"2025-03-01T24:00:00Z", std::nullopt},
        {"2025-02-30T08:00:00Z", std::nullopt},
        {"2025-3-01T08:00:00Z", std::nullopt},
        {"2025-03-01T08:00:60Z", std::nullopt},
        {"2025-03-01T08:00:00z", std::nullopt},
        {"2025-03-01T08:00:00+9:00", std::nullopt},
        {"2025-03-01T08:00:00Z ", std::nullopt},
        {"２０２５-03-01T08:00:00Z", std::nullopt},   // full-width digits
        {"", std::nullopt},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = IsoDate::parse(QString::fromUtf8(c.text));
        ASSERT_EQ(parsed.has_value(), c.secs.has_value());
        // parses gives only a yes or no, and it must give the same verdict as parse for every row.
        EXPECT_EQ(IsoDate::parses(QString::fromUtf8(c.text)), parsed.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->toSecsSinceEpoch(), *c.secs);
            // Whatever zone the text gave, the result carries the UTC time spec.
            EXPECT_EQ(parsed->timeSpec(), Qt::UTC);
        }
    }
}

TEST(IsoDate, FormatIsUtcWholeSecondsFloored)
{
    EXPECT_EQ(IsoDate::format(QDateTime::fromMSecsSinceEpoch(kMarch1At8 * 1000 + 999, Qt::UTC)),
              "2025-03-01T08:00:00Z");
    // The same instant given at +09:00 is still written in UTC.
    EXPECT_EQ(IsoDate::format(QDateTime::fromSecsSinceEpoch(kMarch1At8, Qt::OffsetFromUTC, 9 * 3600)),
              "2025-03-01T08:00:00Z");
    // One millisecond before the epoch floors to the previous second, not towards zero.
    EXPECT_EQ(IsoDate::format(QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC)), "1969-12-31T23:59:59Z");
}

TEST(IsoDate, CanonicalAcceptsOnlyTheWrittenForm)
{
    EXPECT_TRUE(IsoDate::parseCanonical(u"2025-03-01T08:00:00Z"));
    EXPECT_FALSE(IsoDate::parseCanonical(u"2025-03-01T17:00:00+09:00"));
    // The same instant with a +00:00 offset is refused, since format would write Z.
    EXPECT_FALSE(IsoDate::parseCanonical(u"2025-03-01T08:00:00+00:00"));
}

} // namespace

namespace {

// The hand-written writer must agree with Qt's pattern formatter everywhere: leap days,
// the turn of a century, instants before 1970 (floored, never rounded towards zero) and
// the edges of four-digit years.
TEST(IsoDate, FormatAgreesWithQtAcrossTheCalendar)
{
    const auto viaQt = [](qint64 ms) {
        // Floors negative milliseconds to seconds: -1 gives -1, -1000 gives -1, and -1001 gives
        // -((1001 + 999) / 1000) = -2.
        const qint64 secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
    };
    const qint64 fixed[] = {0, -1, -999, -1000, -1001, 999, 86399999, -86400000, -86400001,
                            951782400000 /* 2000-02-29 */, 4107542399000 /* 2100-02-28T23:59:59 */,
                            -62135596800000 /* 0001-01-01 */, 253402300799000 /* 9999-12-31T23:59:59 */,
                            253402300800000 /* 10000-01-01: Qt's form */};
    for (const qint64 ms : fixed) {
        SCOPED_TRACE(ms);
        EXPECT_EQ(IsoDate::format(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)), viaQt(ms));
    }
    // A deterministic sweep across 1800-2200 at odd steps.
    for (qint64 ms = -5364662400000; ms < 7258118400000; ms += 9876543211) {
        SCOPED_TRACE(ms);
        // The sweep takes about 1,280 steps of 9,876,543,211 ms; ASSERT stops at the first
        // mismatch instead of reporting every later one.
        ASSERT_EQ(IsoDate::format(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)), viaQt(ms));
    }
    // An invalid date-time formats to an empty string.
    EXPECT_EQ(IsoDate::format(QDateTime()), QString());
}

} // namespace

namespace {

// Canonical means "written back unchanged by format". The reader checks that without
// formatting; this holds it to the definition over edge and sweep cases.
TEST(IsoDate, CanonicalIsExactlyWhatFormatWritesBack)
{
    QStringList texts{QStringLiteral("2025-03-01T08:00:00Z"), QStringLiteral("0001-01-01T00:00:00Z"),
                      QStringLiteral("9999-12-31T23:59:59Z"), QStringLiteral("0000-01-01T00:00:00Z"),
                      QStringLiteral("2024-02-29T12:00:00Z"), QStringLiteral("2023-02-29T12:00:00Z"),
                      QStringLiteral("2025-03-01T08:00:00z"), QStringLiteral("2025-03-01T08:00:00+00:00"),
                      QStringLiteral("2025-03-01T08:00:00.5Z"), QStringLiteral("2025-03-01T08:00:0Z"),
                      QStringLiteral("2025-03-01T24:00:00Z"), QStringLiteral("+2025-03-01T08:00:00Z"),
                      QStringLiteral("2025-03-01 08:00:00Z"), QStringLiteral("２０２５-03-01T08:00:00Z"),
                      QStringLiteral("2025-04-31T08:00:00Z"), QStringLiteral("2025-13-01T08:00:00Z"),
                      QStringLiteral("2025-00-01T08:00:00Z"), QStringLiteral("2025-03-01T08:60:00Z"),
                      QStringLiteral("2025-03-01T08:00:60Z"), QStringLiteral("2025-03-01T08:00:00ZZ")};
    // Adds 104 generated texts for years 1 to 9992, year 98 giving 0098-03-06T02:38:26Z; months,
    // hours, minutes and seconds stay in range, but days up to 31 can name dates that do not
    // exist, which both sides must then refuse.
    for (int year = 1; year <= 9999; year += 97)
        texts << QStringLiteral("%1-%2-%3T%4:%5:%6Z")
                     .arg(year, 4, 10, QChar(u'0'))
                     .arg(year % 12 + 1, 2, 10, QChar(u'0'))
                     .arg(year % 31 + 1, 2, 10, QChar(u'0'))
                     .arg(year % 24, 2, 10, QChar(u'0'))
                     .arg(year % 60, 2, 10, QChar(u'0'))
                     .arg((year * 7) % 60, 2, 10, QChar(u'0'));
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        const auto parsed = IsoDate::parse(text);
        // Written back means parse accepts the text and format reproduces it character for
        // character; both canonical checks must match that exactly.
        const bool writtenBack = parsed && IsoDate::format(*parsed) == text;
        EXPECT_EQ(IsoDate::parseCanonical(text).has_value(), writtenBack);
        EXPECT_EQ(IsoDate::isCanonical(text), writtenBack);
    }
}

} // namespace
