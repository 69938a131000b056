#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

// A task line: a box, the title, and a marker with an optional due day.
//   "- [ ] " or "- [x] " (lower-case x only), title, " <!-- task -->"
//   or title, " <!-- task:due=yyyy-MM-dd -->"
// Only the last " <!-- task" of the line is the marker; the title may contain the text.
struct TaskModel
{
    QString title;
    bool done = false;
    std::optional<QString> due;

    bool operator==(const TaskModel &) const = default;

    static constexpr QLatin1String kOpenBox{"- [ ] "};
    static constexpr QLatin1String kDoneBox{"- [x] "};
    static constexpr QLatin1String kMarkerStart{" <!-- task"};
    static constexpr QLatin1String kPlainMarker{"<!-- task -->"};
    static constexpr QLatin1String kDueStart{"<!-- task:due="};
    static constexpr QLatin1String kDueEnd{" -->"};

    QString markdown() const;
    static std::optional<TaskModel> parse(QStringView line);

    // The one reader and writer of due days, also used for the schedule day in the
    // editor's date pickers: "yyyy-MM-dd", only text that writes back unchanged.
    static std::optional<QDate> parseDay(QStringView text);
    static QString formatDay(const QDate &day);

    // True when not done and the due day is before `today`. A task due today, one
    // without a due day, and one whose due day does not read are never overdue.
    bool isOverdue(const QDate &today) const;
    // The same with today taken as `now`'s day in the local time zone.
    bool isOverdue(const QDateTime &now) const;
};
