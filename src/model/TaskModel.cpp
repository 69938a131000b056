/*
 * Reads and writes single task lines. markdown writes the box, the title, a space and either the
 * plain marker or the due marker around the stored day text. parse reverses this: it takes the
 * last marker start in the line as the split between title and marker, so a title containing that
 * text still reads back whole. Due days are read through DayText, both when a line is parsed and
 * each time isOverdue checks one.
 */
#include "model/TaskModel.h"

#include <QStringBuilder>

#include "foundation/Text.h"
#include "model/DayText.h"

QString TaskModel::markdown() const
{
    const QLatin1String box = done ? kDoneBox : kOpenBox;
    // The due text is written as stored; it is not re-read through parseDay here.
    if (due)
        return box % title % u' ' % kDueStart % *due % kDueEnd;
    return box % title % u' ' % kPlainMarker;
}

std::optional<TaskModel> TaskModel::parse(QStringView line)
{
    // Every "- [" line of a note is asked this, so the pieces stay views until a task is
    // found.
    const bool done = Text::startsWithAscii(line, kDoneBox);
    if (!done && !Text::startsWithAscii(line, kOpenBox))
        return std::nullopt;
    // Both boxes have the same length, so kOpenBox.size() skips either one.
    const QStringView rest = line.mid(kOpenBox.size());
    const qsizetype at = Text::lastIndexOfAscii(rest, kMarkerStart);
    if (at < 0)
        return std::nullopt;
    const QStringView title = rest.left(at);
    // The marker starts one past `at`, after the space. For "- [ ] Buy <!-- task -->", rest is
    // "Buy <!-- task -->", at is 3, the title is "Buy" and the marker is "<!-- task -->".
    const QStringView marker = rest.mid(at + 1);
    if (marker == kPlainMarker)
        return TaskModel{title.toString(), done, std::nullopt};
    if (!marker.startsWith(kDueStart) || !marker.endsWith(kDueEnd))
        return std::nullopt;
    const qsizetype length = marker.size() - kDueStart.size() - kDueEnd.size();
    if (length < 0)
        return std::nullopt;
    const QStringView day = marker.mid(kDueStart.size(), length);
    // A due day that does not read rejects the whole line; it does not become a task without a due
    // day.
    if (!parseDay(day))
        return std::nullopt;
    return TaskModel{title.toString(), done, day.toString()};
}

std::optional<QDate> TaskModel::parseDay(QStringView text)
{
    return DayText::parse(text);
}

QString TaskModel::formatDay(const QDate &day)
{
    return DayText::format(day);
}

bool TaskModel::isOverdue(const QDate &today) const
{
    if (done || !due)
        return false;
    // The stored text is read again on each call.
    const std::optional<QDate> day = parseDay(*due);
    return day && *day < today;
}

bool TaskModel::isOverdue(const QDateTime &now) const
{
    return isOverdue(now.toLocalTime().date());
}
