#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The ISO-8601 internet date-time used in every marker the note holds.
// Written: "2025-03-01T08:00:00Z" (UTC, whole seconds, no fraction).
// Read: "YYYY-MM-DDTHH:MM:SS" followed by "Z", "+HH:MM" or "+HHMM" (or "-"). Zone-less
// text, fractions, a space for "T", "24:00:00" and impossible days are refused, so the
// reader never guesses a local time.
namespace IsoDate {

// Formats `when` in UTC, dropping any fraction of a second (floor).
QString format(const QDateTime &when);

// Parses the forms above; the result is in UTC.
std::optional<QDateTime> parse(QStringView text);

// Whether parse accepts `text`, without making the date.
bool parses(QStringView text);

// Parses and accepts only text that `format` would write back exactly.
std::optional<QDateTime> parseCanonical(QStringView text);

// Whether parseCanonical accepts `text`, without making the date.
bool isCanonical(QStringView text);

} // namespace IsoDate
