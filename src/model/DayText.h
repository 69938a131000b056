#pragma once

#include <QDate>
#include <QString>
#include <QStringView>

#include <optional>

// The "yyyy-MM-dd" day used by task due days and schedule blocks. A calendar day with no
// time and no zone, so a day whose local midnight does not exist (a DST jump at 00:00)
// is still a day.
namespace DayText {

// Reads exactly four ASCII year digits, "-", two month digits, "-", two day digits, and
// only an existing day from 0001-01-01 on: text that `format` would not write back
// unchanged ("2025-3-1", "2025-02-30", "2025/03/01") gives nothing.
std::optional<QDate> parse(QStringView text);

// Writes `day` as "yyyy-MM-dd" (zero-padded); an invalid date gives an empty string.
QString format(const QDate &day);

} // namespace DayText
