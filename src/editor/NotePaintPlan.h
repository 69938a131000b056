#pragma once

#include "markdown/BlockKind.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextBlock>

#include <optional>

class QTextDocument;
class QTextLayout;

// What the note view draws besides the text, as plain primitives in document coordinates:
// the rounded background behind each run of list paragraphs and the journal's time gutter.
// Both walks start at the first block the given rectangle shows and stop below it, so a
// paint costs what is on screen, not what is in the note.
namespace NotePaintPlan {

// Corner radius of a list run's background and how far it reaches above its first and
// below its last line.
inline constexpr qreal kListRunRadius = 6;
inline constexpr qreal kListRunOutset = 3;
// The gutter's text: its left edge, its drop below the paragraph's top and its size.
inline constexpr qreal kGutterX = 8;
inline constexpr qreal kGutterDrop = 1;
inline constexpr int kGutterFontPixels = 11;

struct GutterLabel
{
    QPointF topLeft;
    QString text;

    bool operator==(const GutterLabel &) const = default;
};

// The paragraph kind a block's look follows. The empty last block is no paragraph of its
// own and has none.
std::optional<BlockKind> paragraphKind(const QTextBlock &block);
// True for the kinds drawn on a list background: bullet, numbered and both to-do kinds.
bool isListKind(std::optional<BlockKind> kind);

// The journal date of a block in milliseconds since the epoch; none for the empty last
// block, which stands for no paragraph.
std::optional<qint64> paragraphDate(const QTextBlock &block);

// "HH:mm" of a journal date in the local time zone.
QString timeLabel(qint64 msecsSinceEpoch);

// Where the last search for a block by height ended. A paint after a keystroke or a
// scroll step lands a few blocks from the last one, so the next search walks from there
// instead of asking the layout, whose hit test checks every block below the point.
struct BlockHint
{
    int blockNumber = 0;
};

// The lines block `block` is drawn with, placed at its top in document coordinates. The
// note's layout draws most blocks of a long note from lines of its own
// (NoteDocumentLayout::linesToDraw); asking Qt's way (blockBoundingRect, QTextBlock::layout)
// would give each block an object of Qt's that stays as long as the block. Any other layout
// answers the block's own.
const QTextLayout *drawnLines(const QTextDocument &document, const QTextBlock &block);
// The rectangle of those lines, in document coordinates.
QRectF boundsOf(const QTextDocument &document, const QTextBlock &block);

// The first block whose layout reaches down to `y`. With the note's own layout it is a
// search over the layout's prefix sums; with any other, a walk from `hint` (from the first
// block without one). Either leaves the answer in `hint`. Only blocks near `y` (or between
// the hint and `y`) are asked for their geometry, so nothing below the point is laid out.
QTextBlock blockAt(const QTextDocument &document, qreal y, BlockHint *hint = nullptr);

// One rounded rectangle per run of list paragraphs that `rect` shows. A run spans the text
// column (the root frame's inside) and its paragraphs' lines, 3 px more at either end. A run
// is followed at most one rectangle height beyond `rect`; past that its edge is drawn there,
// out of sight, so a list of thousands of items costs no more than a short one.
QList<QRectF> listRuns(const QTextDocument &document, const QRectF &rect, BlockHint *hint = nullptr);

// One "HH:mm" per run of equally dated paragraphs that `rect` shows, at the run's first
// paragraph; again after any undated paragraph. The paragraph just above `rect` counts as
// the previous one, so a run that began above the visible part draws no label.
QList<GutterLabel> gutterLabels(const QTextDocument &document, const QRectF &rect, BlockHint *hint = nullptr);

} // namespace NotePaintPlan
