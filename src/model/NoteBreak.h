#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The note-break marker: "<!-- note-break:<date>[ id:<id>] -->" stamps the lines below it
// with the time they were written and the id of their run. The bare line
// "<!-- note-break -->" ends a dated run and is recognised by exact comparison elsewhere;
// these readers do not accept it.
namespace NoteBreak {

inline constexpr QLatin1String kOpening{"<!-- note-break:"};
inline constexpr QLatin1String kClosing{" -->"};
inline constexpr QLatin1String kBare{"<!-- note-break -->"};

struct IdSplit
{
    QString isoPart;
    std::optional<QString> id;
};

// Writes the marker. An id that is not 8 ASCII letters or digits is left out: a marker
// with a malformed id would not read back and would show as a stray text line.
QString marker(const QDateTime &date, const std::optional<QString> &id);

// The date of a dated note-break line. Lenient about the zone (an offset such as +09:00 is
// converted) unless the body holds " id:", in which case only the canonical form counts.
std::optional<QDateTime> date(const QString &line);

// date(line) and, when it gives one, id(line), the line read once (a whole note's
// note-break lines are read at every load).
struct Dated
{
    QDateTime date;
    std::optional<QString> id;
};
std::optional<Dated> dated(QStringView line);

// Whether date(line) gives a date, found without making it.
bool isDated(QStringView line);

// Whether `line` is a note-break line of either kind: the bare one or a dated one.
bool isMarker(QStringView line);

// The id of a dated note-break line whose date text parses.
std::optional<QString> id(const QString &line);

// Splits a trailing " id:<8 letters or digits>" off a marker body (the last " id:").
IdSplit splitIdToken(const QString &text);

// The same note-break without its id; any other line unchanged.
QString strippingId(const QString &line);

} // namespace NoteBreak
