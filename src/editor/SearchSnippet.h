#pragma once

#include <QString>
#include <QStringView>

// The one-line snippet a search hit is listed with.
namespace SearchSnippet {

inline constexpr qsizetype kBefore = 16;
inline constexpr qsizetype kAfter = 60;

struct Window
{
    QString context;
    // The match inside `context`, UTF-16 offsets, end exclusive.
    int matchStart = 0;
    int matchEnd = 0;

    bool operator==(const Window &) const = default;
};

// The match [hitStart, hitEnd) of `text` with at most kBefore units before it and kAfter
// after it, never crossing a "\n": a side cut inside the line is marked with "…", and tabs
// and U+FFFC show as spaces. A match running over a line break is clipped at the line end.
// All offsets are UTF-16 units; out-of-range offsets are clamped to the text.
Window contextWindow(QStringView text, qsizetype hitStart, qsizetype hitEnd);

} // namespace SearchSnippet
