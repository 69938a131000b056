#include "foundation/IsoDate.h"


namespace IsoDate {

QString format(const QDateTime &when)
{
    qint64 secs = when.toMSecsSinceEpoch();
    // Floor towards the past, also for instants before 1970.
    secs = secs >= 0 ? secs / 1000 : -((-secs + 999) / 1000);
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

namespace {

// Reads exactly `n` ASCII digits at `pos`; -1 when any is missing.
int digits(QStringView s, qsizetype pos, int n)
{
    if (pos + n > s.size())
        return -1;
    int value = 0;
    for (int i = 0; i < n; ++i) {
        const char16_t c = s.at(pos + i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

std::optional<QDateTime> parse(QStringView s)
{
    // 0123456789012345678
    // YYYY-MM-DDTHH:MM:SS
    if (s.size() < 20)
        return std::nullopt;
    if (s.at(4) != u'-' || s.at(7) != u'-' || s.at(10) != u'T' || s.at(13) != u':'
        || s.at(16) != u':')
        return std::nullopt;
    const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    const QStringView zone = s.mid(19);
    int offsetSeconds = 0;
    if (zone == u"Z") {
        offsetSeconds = 0;
    } else if ((zone.size() == 6 || zone.size() == 5) && (zone.at(0) == u'+' || zone.at(0) == u'-')) {
        const bool colon = zone.size() == 6;
        if (colon && zone.at(3) != u':')
            return std::nullopt;
        const int oh = digits(zone, 1, 2);
        const int om = digits(zone, colon ? 4 : 3, 2);
        if (oh < 0 || om < 0 || oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = (oh * 3600 + om * 60) * (zone.at(0) == u'-' ? -1 : 1);
    } else {
        return std::nullopt;
    }

    const QDateTime local(date, QTime(hour, minute, second), Qt::UTC);
    return local.addSecs(-offsetSeconds);
}

std::optional<QDateTime> parseCanonical(QStringView text)
{
    const std::optional<QDateTime> parsed = parse(text);
    if (!parsed || format(*parsed) != text)
        return std::nullopt;
    return parsed;
}

} // namespace IsoDate
