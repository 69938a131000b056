/*
 * Cuts a one-line snippet around a search hit. The hit is clamped to the text, and the line
 * holding its start bounds a window of at most kBefore units before it and kAfter after it. The
 * match offsets are then shifted past any leading ellipsis.
 */
#include "editor/SearchSnippet.h"

#include <algorithm>

namespace SearchSnippet {

Window contextWindow(QStringView text, qsizetype hitStart, qsizetype hitEnd)
{
    const qsizetype length = text.size();
    const qsizetype start = std::clamp<qsizetype>(hitStart, 0, length);
    // The end is never before the start, so a reversed hit yields an empty match.
    const qsizetype end = std::min(std::max(start, hitEnd), length);

    const qsizetype lineStart = start == 0 ? 0 : text.lastIndexOf(u'\n', start - 1) + 1;
    qsizetype lineEnd = text.indexOf(u'\n', start);
    if (lineEnd < 0)
        lineEnd = length;

    const qsizetype windowStart = std::max(start - kBefore, lineStart);
    const qsizetype windowEnd = std::min(end + kAfter, lineEnd);

    const QString prefix = start - kBefore > lineStart ? QStringLiteral("…") : QString();
    const QString suffix = windowEnd < lineEnd ? QStringLiteral("…") : QString();

    QString body = text.mid(windowStart, windowEnd - windowStart).toString();
    for (QChar &c : body) {
        if (c == u'\t' || c == QChar::ObjectReplacementCharacter)
            c = u' ';
    }

    Window window;
    window.context = prefix + body + suffix;
    const qsizetype matchStart = std::min(prefix.size() + (start - windowStart), window.context.size());
    window.matchStart = int(matchStart);
    // Clipped to the body's end, so a match running past the line feed stops before the suffix.
    window.matchEnd = int(std::min(prefix.size() + body.size(), matchStart + (end - start)));
    return window;
}

} // namespace SearchSnippet
