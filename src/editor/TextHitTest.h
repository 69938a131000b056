#pragma once

#include "cards/BlockCard.h"

#include <QPointF>
#include <QRectF>

#include <optional>

class QTextDocument;

// Where a point of the note view falls in its document, in document coordinates (the
// viewport point plus the scroll offsets).
namespace TextHitTest {

// The character under or nearest `point`, as a click on it would name it: the layout gives
// a boundary between two characters, and the character left of that boundary is meant when
// the point lies left of it or the boundary ends its line (a click right of a line's end
// names the line's last character). There is no test that the point lies inside the
// character: a caller acting on a card checks the card's rectangle itself.
// -1 for a document without layout.
int charIndexAt(const QTextDocument &document, QPointF point);

// True when `index` names a character of the text (the implicit end of the document is
// none).
bool isInText(const QTextDocument &document, int index);

// The card at `index`: the object character with the card format holding a card; null for
// anything else, a stand-in or a bare U+FFFC included.
BlockCardPtr cardAt(const QTextDocument &document, int index);

// The rectangle the card at `position` is drawn in, as the layout placed it. Qt sets a
// card's bottom on its line's baseline, so its top lies its height above the baseline.
QRectF cardRect(QTextDocument &document, int position);

// The start of the to-do paragraph whose box `index` hits: a checkbox or ticked paragraph
// whose text holds a tab, and `index` on the box glyph or on that first tab.
std::optional<int> todoBoxAt(const QTextDocument &document, int index);

// The strip of a tear-line card that opens its date: its right-most 120 px, full height.
inline constexpr qreal kTearLineDateZoneWidth = 120;
QRectF tearLineDateZone(const QRectF &cardRect);

} // namespace TextHitTest
