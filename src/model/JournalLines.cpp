#include "model/JournalLines.h"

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
    std::optional<QDateTime> previousDate;
    std::optional<QString> previousId;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::optional<QDateTime> date = i < dates.size() ? dates[i] : std::nullopt;
        const std::optional<QString> id = i < ids.size() ? ids[i] : std::nullopt;
        if (i > 0)
            out += u'\n';
        if (date && (date != previousDate || id != previousId)) {
            out += NoteBreak::marker(*date, id);
            out += u'\n';
        }
        out += lines[i];
        previousDate = date;
        previousId = id;
    }
    return out;
}

} // namespace JournalLines
