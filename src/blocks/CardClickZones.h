#pragma once

#include "blocks/BlockFormats.h"

#include <QDate>
#include <QList>
#include <QPointF>
#include <QRectF>

#include <optional>

// Where a click on a card lands, and the other small rules of card clicks and menus. The
// point and the card rectangle are in the same (document) coordinates.
namespace CardClickZones {

// A task card: the circle on the left flips done, the due day on the right picks a day
// (the circle wins where the two meet on a narrow card), the rest edits the title.
enum class TaskZone { done, due, title };
TaskZone taskZone(QPointF point, const QRectF &card);

// A toggle card: a closed toggle, or the header strip of an open one, flips; the body of an
// open toggle edits it.
enum class ToggleZone { flip, body };
ToggleZone toggleZone(bool isOpen, QPointF point, const QRectF &card);

// Whether an image's width ratio shows the check mark at a size choice.
bool sizeMatches(double widthRatio, double choice);

// The days a tear-line may take. `days` are the days of the dated tear-lines in text order
// (newest first), `index` the card's place among them, `today` the local day: up to its
// newer neighbour's day (today for the topmost) and never after today; down to its older
// neighbour's day, or unbounded for the oldest and when the neighbours are out of order.
std::optional<BlockFormats::DayBounds> tearLineDateBounds(const QList<QDate> &days, qsizetype index, QDate today);

} // namespace CardClickZones
