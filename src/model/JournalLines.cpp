/*
 * Splits journal text into lines, tagging each line with the date and id of the latest dated
 * marker above it; a bare marker clears both. Marker lines are consumed and not kept as lines.
 * `combine` goes the other way and uses `markerAbove` to write a marker only where the date or id
 * changes, or where an undated, non-blank line follows dated ones. The markers are therefore
 * rebuilt from the tags and not kept as they were written.
 */
#include "model/JournalLines.h"

#include "foundation/Text.h"
#include "model/NoteBreak.h"

namespace JournalLines {

Parsed parse(const QString &text)
{
    Parsed out;
    std::optional<QDateTime> date;
    std::optional<QString> id;
    for (const QString &line : text.split(u'\n')) {
        // A cheap first check; only lines starting with '<' are tried as markers.
        if (line.startsWith(u'<')) {
            if (const auto dated = NoteBreak::date(line)) {
                date = dated;
                id = NoteBreak::id(line);
                continue;
            }
            if (line == NoteBreak::kBare) {
                date.reset();
                id.reset();
                continue;
            }
        }
        out.lines.append(line);
        out.dates.append(date);
        out.ids.append(id);
    }
    // Splitting never gives an empty list, so this happens only when every line was a marker; the
    // result then still holds one empty, undated line.
    if (out.lines.isEmpty()) {
        out.lines.append(QString());
        out.dates.append(std::nullopt);
        out.ids.append(std::nullopt);
    }
    return out;
}

std::optional<QString> markerAbove(const std::optional<QDateTime> &date, const std::optional<QString> &id,
                                   QStringView line, Run &run)
{
    // A new marker is written only when the dated run changes; a repeated date and id writes none.
    if (date && (date != run.date || id != run.id)) {
        run = {date, id};
        return NoteBreak::marker(*date, id);
    }
    if (!date && run.date && !Text::trimSpacesTabs(line).isEmpty()) {
        // Without it the undated line would take the run's date and id when read.
        // A blank line may: it shows no date, and stamping leaves it alone.
        run = {};
        return QString(NoteBreak::kBare);
    }
    return std::nullopt;
}

QString combine(const QStringList &lines, const QList<std::optional<QDateTime>> &dates,
                const QList<std::optional<QString>> &ids)
{
    QString out;
    Run run;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Lists shorter than `lines` count their missing entries as no date and no id.
        const std::optional<QDateTime> date = i < dates.size() ? dates[i] : std::nullopt;
        const std::optional<QString> id = i < ids.size() ? ids[i] : std::nullopt;
        if (i > 0)
            out += u'\n';
        // The marker goes on its own line, directly above the line it tags.
        if (const std::optional<QString> marker = markerAbove(date, id, lines[i], run)) {
            out += *marker;
            out += u'\n';
        }
        out += lines[i];
    }
    return out;
}

} // namespace JournalLines
