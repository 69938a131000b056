#include "foundation/IsoDate.h"


namespace IsoDate {

namespace {

// Qt's own formatter, for years that do not fit four digits.
QString formatWithQt(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

void putDigits(char16_t *at, int value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        at[i] = char16_t(u'0' + value % 10);
        value /= 10;
    }
}

} // namespace

QString format(const QDateTime &when)
{
    if (!when.isValid())
        return QString();
    const qint64 ms = when.toMSecsSinceEpoch();
    // Floor towards the past, also for instants before 1970.
    const qint64 secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    const qint64 days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    const int secondOfDay = int(secs - days * 86400);
    // 2440588 is the Julian day of 1970-01-01.
    const QDate date = QDate::fromJulianDay(2440588 + days);
    int year = 0, month = 0, day = 0;
    date.getDate(&year, &month, &day);
    if (year < 1 || year > 9999)
        return formatWithQt(secs);

    // Every marker line goes through here, so the note reader formats by hand rather than
    // through QDateTime::toString's pattern interpreter.
    char16_t out[20] = {0, 0, 0, 0, u'-', 0, 0, u'-', 0, 0, u'T', 0, 0, u':', 0, 0, u':', 0, 0, u'Z'};
    putDigits(out, year, 4);
    putDigits(out + 5, month, 2);
    putDigits(out + 8, day, 2);
    putDigits(out + 11, secondOfDay / 3600, 2);
    putDigits(out + 14, secondOfDay / 60 % 60, 2);
    putDigits(out + 17, secondOfDay % 60, 2);
    return QString(reinterpret_cast<const QChar *>(out), 20);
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

namespace {

// The fields of a date-time `parse` accepts.
struct Fields
{
    int year, month, day, hour, minute, second, offsetSeconds;
};

std::optional<Fields> fields(QStringView s)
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
    if (!QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second > 59)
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
    return Fields{year, month, day, hour, minute, second, offsetSeconds};
}

} // namespace

std::optional<QDateTime> parse(QStringView s)
{
    const std::optional<Fields> f = fields(s);
    if (!f)
        return std::nullopt;
    const QDateTime local(QDate(f->year, f->month, f->day), QTime(f->hour, f->minute, f->second), Qt::UTC);
    return local.addSecs(-f->offsetSeconds);
}

bool parses(QStringView text)
{
    return fields(text).has_value();
}

std::optional<QDateTime> parseCanonical(QStringView text)
{
    // What `parse` accepts with the zone "Z" is exactly what `format` writes back: a
    // four-digit year 0001-9999 (there is no year 0), every field zero-padded ASCII
    // digits, whole seconds. An offset zone is never written, so text with one is not
    // canonical. This spares formatting the date again to compare.
    if (text.size() != 20 || text.at(19) != u'Z')
        return std::nullopt;
    return parse(text);
}

bool isCanonical(QStringView text)
{
    // The checks of parse for "...Z": a date and time that exist make a valid UTC instant.
    if (text.size() != 20 || text.at(19) != u'Z')
        return false;
    if (text.at(4) != u'-' || text.at(7) != u'-' || text.at(10) != u'T' || text.at(13) != u':'
        || text.at(16) != u':')
        return false;
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return false;
    return QDate::isValid(year, month, day) && hour <= 23 && minute <= 59 && second <= 59;
}

} // namespace IsoDate
