#pragma once

#include <QString>
#include <QList>
#include <QStringList>
#include <QStringView>

#include <optional>

// A collapsible block: a one-line title always shown and a body of Markdown lines shown
// while open.
//
//   <details open>          ("<details>" when closed)
//   <summary>title</summary>
//   body lines (none for an empty body)
//   </details>
struct ToggleModel
{
    QString title;
    QString body;
    bool isOpen = false;

    bool operator==(const ToggleModel &) const = default;

    static constexpr QLatin1String kOpenLine{"<details open>"};
    static constexpr QLatin1String kClosedLine{"<details>"};
    static constexpr QLatin1String kEndLine{"</details>"};
    static constexpr QLatin1String kSummaryStart{"<summary>"};
    static constexpr QLatin1String kSummaryEnd{"</summary>"};

    // The lines of the block joined by "\n"; title and body are written as they are.
    QString markdown() const;

    // Reads the block from its opening line to its closing line inclusive. Exact lines,
    // no trimming, no case folding. A body of exactly one empty line is no toggle: it
    // could not be written back (an empty body writes no line).
    static std::optional<ToggleModel> parse(const QStringList &lines);
    // The same over views of the lines.
    static std::optional<ToggleModel> parseViews(const QList<QStringView> &lines);
};
