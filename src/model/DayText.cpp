/*
 * Checks the dash positions, reads each digit group by hand, and leaves it to QDate to reject days
 * that do not exist.
 */
#include "model/DayText.h"

namespace DayText {

namespace {

// The value of `count` ASCII digits at `at`, or -1.
int digits(QStringView text, qsizetype at, qsizetype count)
{
    // Stops at the first unit that is not an ASCII digit: "03" gives 3 and "0a" gives -1.
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

std::optional<QDate> parse(QStringView text)
{
    if (text.size() != 10 || text.at(4) != u'-' || text.at(7) != u'-')
        return std::nullopt;
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    // A month or day of 00 passes this check and is rejected by `isValid` below; a year of 0000 is
    // rejected here.
    if (year < 1 || month < 0 || day < 0)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString format(const QDate &day)
{
    // Years above 9999 would print as five digits, which `parse` refuses, so they give an empty
    // string.
    if (!day.isValid() || day.year() < 1 || day.year() > 9999)
        return QString();
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

} // namespace DayText
