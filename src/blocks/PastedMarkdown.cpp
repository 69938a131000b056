/*
 * Holds the paste rules. The first non-blank line is tested for a table, code fence or image
 * opening. Then every line is scanned for the app's own markers. withoutIds rewrites note-break
 * and tear-line markers without their ids.
 */
#include "blocks/PastedMarkdown.h"

#include "foundation/Text.h"
#include "model/NoteBreak.h"
#include "model/ScheduleModel.h"
#include "model/TaskModel.h"
#include "model/TearLine.h"
#include "model/WishModel.h"

#include <QStringList>

namespace PastedMarkdown {

bool shouldInsertAsMarkdown(const QString &text)
{
    const QStringList lines = text.split(u'\n');
    for (const QString &line : lines) {
        if (Text::trimSpacesTabs(line).isEmpty())
            continue;
        // Only the first non-blank line is tested here: the break ends the loop after it.
        if (line.startsWith(u'|') || line.startsWith(QLatin1String("```")) || line.startsWith(QLatin1String("![")))
            return true;
        break;
    }
    for (const QString &line : lines) {
        // This pass tests every line, blank ones included.
        if (TearLine::parse(line) || line == NoteBreak::kBare || NoteBreak::date(line) || TaskModel::parse(line)
            || line == QLatin1String("<details>") || line == QLatin1String("<details open>") || WishModel::parse(line)
            || ScheduleModel::openingDay(line))
            return true;
    }
    return false;
}

QString withoutIds(const QString &text)
{
    QStringList lines = text.split(u'\n');
    for (QString &line : lines) {
        // A dated note-break with an id is rewritten with the same date and no id; one without an
        // id stays as it is.
        if (const std::optional<QDateTime> date = NoteBreak::date(line); date && NoteBreak::id(line))
            line = NoteBreak::marker(*date, std::nullopt);
        if (const std::optional<TearLine::Parsed> tearLine = TearLine::parse(line); tearLine && tearLine->id)
            line = TearLine::marker(tearLine->date, tearLine->tags);
    }
    return lines.join(u'\n');
}

} // namespace PastedMarkdown
