#pragma once

#include "editor/EditorSearch.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The texts of the search panel that follow from its state: the counter, a row's date
// and the stretch of a snippet drawn as the match.
namespace SearchHitText {

// "0/0" without hits, else the active hit counted from 1 and the number of hits: "3/12".
QString counter(int activeIndex, int count);

// The entry date as year/month/day in the local zone ("2025/03/07"), or "—" without one.
QString date(const std::optional<QDateTime> &date);

// The match of a hit inside its snippet, clamped to the snippet: start ≤ end ≤ length.
// An empty range means the snippet is drawn plain.
struct MatchRange
{
    int start = 0;
    int end = 0;
    bool operator==(const MatchRange &) const = default;
};
MatchRange matchRange(const EditorSearchHit &hit);

} // namespace SearchHitText
