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
    if (out.lines.isEmpty()) {
        out.lines.append(QString());
        out.dates.append(std::nullopt);
        out.ids.append(std::nullopt);
    }
    return out;
}

QString combine(const QStringList &lines, const QList<std::optional<QDateTime>> &dates,
                const QList<std::optional<QString>> &ids)
{
    QString out;
    // What a reader takes the next line's date and id to be: the last marker's.
    std::optional<QDateTime> runDate;
    std::optional<QString> runId;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::optional<QDateTime> date = i < dates.size() ? dates[i] : std::nullopt;
        const std::optional<QString> id = i < ids.size() ? ids[i] : std::nullopt;
        if (i > 0)
            out += u'\n';
        if (date && (date != runDate || id != runId)) {
            out += NoteBreak::marker(*date, id);
            out += u'\n';
            runDate = date;
            runId = id;
        } else if (!date && runDate && !Text::trimSpacesTabs(lines[i]).isEmpty()) {
            // Without it the undated line would take the run's date and id when read.
            // A blank line may: it shows no date, and stamping leaves it alone.
            out += NoteBreak::kBare;
            out += u'\n';
            runDate.reset();
            runId.reset();
        }
        out += lines[i];
    }
    return out;
}

} // namespace JournalLines
