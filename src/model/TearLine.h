#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// The tear-line marker that starts a note:
// "<!-- tear-line:<date>[ id:<id>][ tags=<tag>,<tag>] -->", pieces in that order, the date
// always in the canonical UTC form.
namespace TearLine {

inline constexpr QLatin1String kOpening{"<!-- tear-line:"};
inline constexpr QLatin1String kClosing{" -->"};

struct Parsed
{
    QDateTime date;
    QStringList tags;
    std::optional<QString> id;

    bool operator==(const Parsed &) const = default;
};

// Reads one whole line; nullopt when it is not a well-formed tear-line.
std::optional<Parsed> parse(const QString &line);

// Whether parse accepts `line`, found without making the date, the tags or the id.
bool isMarker(QStringView line);

// The id parse(line) gives, as a view into `line`, found without making the date or the
// tags: nullopt when the line is no tear-line or one without an id.
std::optional<QStringView> idOf(QStringView line);

// Writes the marker without an id. Tags are written as given (pass normalized ones).
QString marker(const QDateTime &date, const QStringList &tags);

// Writes the marker with an optional id; an id that is not 8 ASCII letters or digits is
// left out rather than written as a line no reader accepts.
QString marker(const QDateTime &date, const std::optional<QString> &id, const QStringList &tags);

// The same tear-line without its id; any other line unchanged.
QString strippingId(const QString &line);

// Cleans a tag list before it is written: no commas, no comment closers, no line breaks,
// trimmed, no empties, first occurrence of each tag kept in order.
QStringList normalizedTags(const QStringList &tags);

} // namespace TearLine
