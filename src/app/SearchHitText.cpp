/*
 * Pure helpers turning search state into display text. matchRange clamps both ends into the
 * snippet: matchStart -3 and matchEnd 99 on a 40-character snippet yield 0..40.
 */
#include "app/SearchHitText.h"

#include <algorithm>

namespace SearchHitText {

QString counter(int activeIndex, int count)
{
    if (count <= 0)
        return QStringLiteral("0/0");
    return QStringLiteral("%1/%2").arg(activeIndex + 1).arg(count);
}

QString date(const std::optional<QDateTime> &date)
{
    if (!date || !date->isValid())
        return QStringLiteral("—");
    return date->toLocalTime().toString(QStringLiteral("yyyy/MM/dd"));
}

MatchRange matchRange(const EditorSearchHit &hit)
{
    const int length = int(hit.context.size());
    const int start = std::min(length, std::max(hit.matchStart, 0));
    const int end = std::min(length, std::max(start, hit.matchEnd));
    return {start, end};
}

} // namespace SearchHitText
