#pragma once

#include <QString>

#include <optional>

// The timeline's active filter: the sections carrying one tag, or the open tasks. Absent
// (std::nullopt) means the whole note is shown.
struct SidebarFilter
{
    enum class Kind { tag, tasks };

    Kind kind = Kind::tasks;
    // The tag of a tag filter, matched exactly; empty for the task filter.
    QString tagName;

    static SidebarFilter tag(const QString &name) { return {Kind::tag, name}; }
    static SidebarFilter tasks() { return {Kind::tasks, QString()}; }

    bool isTag() const { return kind == Kind::tag; }
    bool operator==(const SidebarFilter &) const = default;
};

using OptionalFilter = std::optional<SidebarFilter>;
