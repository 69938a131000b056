/*
 * Sorts a click into a card's zones by fixed widths from the card's edges, matches an image's
 * width ratio to a size choice within 0.03, and derives the range of days a tear-line may take
 * from its neighbours' days.
 */
#include "blocks/CardClickZones.h"

#include <cmath>

namespace CardClickZones {

namespace {
constexpr qreal kTaskDoneWidth = 44;
constexpr qreal kTaskDueWidth = 96;
constexpr qreal kToggleHeader = 34;
constexpr double kSizeTolerance = 0.03;
} // namespace

TaskZone taskZone(QPointF point, const QRectF &card)
{
    // Tested before the due strip, so on a card narrower than 140, where the two strips overlap,
    // the click goes to done.
    if (point.x() <= card.left() + kTaskDoneWidth)
        return TaskZone::done;
    if (point.x() >= card.right() - kTaskDueWidth)
        return TaskZone::due;
    return TaskZone::title;
}

ToggleZone toggleZone(bool isOpen, QPointF point, const QRectF &card)
{
    return isOpen && point.y() > card.top() + kToggleHeader ? ToggleZone::body : ToggleZone::flip;
}

bool sizeMatches(double widthRatio, double choice)
{
    return std::abs(widthRatio - choice) < kSizeTolerance;
}

std::optional<BlockFormats::DayBounds> tearLineDateBounds(const QList<QDate> &days, qsizetype index, QDate today)
{
    if (index < 0 || index >= days.size())
        return std::nullopt;
    const QDate candidate = index == 0 ? today : days[index - 1];
    const QDate upper = std::min(candidate, today);
    std::optional<QDate> lower;
    // With day numbers 10, 5, 1 and index 1, upper is 10 and lower is 1; a lower that would exceed
    // upper is dropped, leaving the range unbounded below.
    if (index + 1 < days.size() && days[index + 1] <= upper)
        lower = days[index + 1];
    return BlockFormats::DayBounds{lower, upper};
}

} // namespace CardClickZones
