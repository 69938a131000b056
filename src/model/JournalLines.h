#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The journal's stored form and its visible lines. In the note, a dated note-break line
// ("<!-- note-break:<date>[ id:<id>] -->") stands above the first line of each dated run
// and the bare "<!-- note-break -->" ends a run; the editor shows neither and instead
// keeps a date and a run id per line.
namespace JournalLines {

// Visible lines with their dates and run ids; the three lists always have one entry per
// line.
struct Parsed
{
    QStringList lines;
    QList<std::optional<QDateTime>> dates;
    QList<std::optional<QString>> ids;

    bool operator==(const Parsed &) const = default;
};

// Cuts the note at "\n" (a "\r" stays in its line) and drops every note-break line, giving
// each remaining line the date and id of the last dated note-break above it (none after a
// bare one). A note with no line left is one empty undated line.
Parsed parse(const QString &text);

// What a reader takes the next line's date and id to be: the last note-break line's.
struct Run
{
    std::optional<QDateTime> date;
    std::optional<QString> id;

    bool operator==(const Run &) const = default;
};

// The note-break line `combine` writes above `line` with `date` and `id` where the reader
// is in `run`, if any; `run` becomes the run the reader is in at the line. One line at a
// time, for a writer that keeps the text per line.
std::optional<QString> markerAbove(const std::optional<QDateTime> &date, const std::optional<QString> &id,
                                   QStringView line, Run &run);

// Joins the lines with "\n", writing a dated note-break line above every dated line whose
// date or id differs from the run a reader is in there (a missing id counting as a value),
// and the bare marker above an undated line that is not blank (spaces and tabs only) where
// a reader is still in a dated run. So `parse` gives every line that is not blank its own
// date and id back; an undated blank line inside a run reads with the run's date and id,
// and a second pass changes nothing. A missing entry in `dates` or `ids` counts as absent.
QString combine(const QStringList &lines, const QList<std::optional<QDateTime>> &dates,
                const QList<std::optional<QString>> &ids);

} // namespace JournalLines
