#pragma once

#include "editor/BlockHeightTree.h"

#include <QAbstractTextDocumentLayout>
#include <QBasicTimer>
#include <QPointer>
#include <QWidget>
#include <QTextBlock>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class FontWarmup;

class QScrollBar;

// The note document's layout: the paragraphs of one root frame, placed as Qt's own layout
// places them (the same lines, margins, collapsed paragraph spacing, hit tests and caret
// rectangles), at a cost that follows the change rather than the note.
//
// Every block keeps its own extent (the collapsed margin above it and its lines); block tops
// are prefix sums over a BlockHeightTree. An edit lays out the changed blocks only and moves
// nothing else: a block below learns its new top when it is drawn, hit or asked for. Blocks
// are laid out when first needed (paint, hit test, block rectangle) and, in the background,
// in slices of at most kSliceMs; until then they count with an estimated height, which the
// scroll anchor (followScroll) keeps from moving the text on screen. A note of at most
// kEagerBlocks blocks is laid out and placed in full after every change, exactly as Qt's
// layout leaves it once its own lazy pass is done.
//
// In a larger note the background pass stays near the view (kNearBlocks either side of
// the first block on screen) and follows it as it scrolls; the blocks measured without
// being asked for (the background pass, a
// jump's layout down to a place) are laid out in a QTextLayout that goes right after: only
// their extent is kept, not their lines. Qt keeps a block's lines in an object of its own
// per block, which it frees only with the block (a few hundred bytes each, tens of MB for a
// long journal). Such a block gets its lines, the same ones, when it is first drawn, hit,
// given a caret or asked for its rectangle. Lines of drawn blocks go too once many blocks
// hold theirs, for the blocks far from the last paint (dropFarLines).
//
// Drawing alone does not give a block an object of Qt's: in a larger note the view draws
// (and its paint plan reads) the lines of a QTextLayout this layout owns (linesToDraw), one
// per block drawn lately, at most kDrawnBlocks of them; the oldest go, whole, with their
// shaped text. Scrolling a long note end to end would otherwise leave an object of Qt's,
// with room for its lines and its text options, behind every block (some 60 MB at 10 MB).
// A block Qt itself asks about (a caret, a hit, a composition, a rectangle) gets its own
// lines as before, and those are drawn while it has them.
//
// For documents with no child frame (no table, no frame), no floats, no pages and a wrap
// width: canLayOut says whether a document is one.
class NoteDocumentLayout : public QAbstractTextDocumentLayout
{
    Q_OBJECT
    // QTextEdit sets the caret width through this property.
    Q_PROPERTY(int cursorWidth READ cursorWidth WRITE setCursorWidth)
public:
    static constexpr int kSliceMs = 4;
    static constexpr int kEagerBlocks = 2000;
    // In a larger note, the most blocks that keep their lines: past it, the lines of the
    // blocks far from the last drawn are dropped (see dropFarLines).
    static constexpr int kLinedBlocks = 2000;
    // In a larger note, the background pass measures the blocks this near the first block
    // on screen, no more: measuring a 10 MB note end to end costs seconds of CPU for a
    // scroll range nobody reads that exactly. Blocks further away count with estimates
    // until they are drawn, hit or asked for, or the view comes near them.
    static constexpr int kNearBlocks = 3000;
    // In a larger note, the most blocks whose drawn lines this layout keeps (see
    // linesToDraw): several screens of short paragraphs.
    static constexpr int kDrawnBlocks = 1500;
    // Once the view has drawn nothing new this long after drawn lines were dropped, the
    // memory they and whatever went with them (card bitmaps past their budget) held is
    // handed back to the system: the allocator would otherwise keep it, scattered between
    // what stays, and a note scrolled end to end left the process some 30 MB larger.
    static constexpr int kGiveBackMs = 2000;

    explicit NoteDocumentLayout(QTextDocument *document);
    ~NoteDocumentLayout() override;

    // The fonts to make ready, one pass of the event loop each, before the first slice of
    // the background pass.
    void warmFonts(std::unique_ptr<FontWarmup> warmup);
    // The view that shows the document: while it is hidden, a note laid out in full is laid
    // out again after a change of everything only when asked (see settle).
    void setView(QWidget *view) { m_view = view; }
    // While a long note's load puts its rest in at the end, the note is laid out as a larger
    // one whatever its size so far: the blocks of its first slices are laid out when drawn
    // or measured near the view like any other, not each laid out in full as it goes in
    // (some 1,300 blocks at 10 MB, far below what is shown). Once growing ends, a note
    // still small enough is laid out in full.
    void setGrowing(bool growing);

    // True when the note view should use this layout: on unless NARVELO_TEXT_LAYOUT=qt.
    static bool wanted();
    // True for a document this layout places exactly: one root frame, nothing else.
    static bool canLayOut(const QTextDocument &document);

    void draw(QPainter *painter, const PaintContext &context) override;
    int hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    // Exact once every block is laid out; before, blocks not laid out yet count with their
    // estimates.
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame *frame) const override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;

    // The lines block `block` is drawn with, placed at its top: its own while it holds
    // them (and always in a note laid out in full), otherwise a QTextLayout of this
    // layout's with the same lines. For painting and for what is painted beside the text
    // (list runs, labels); Qt's own uses go through blockBoundingRect.
    const QTextLayout *linesToDraw(const QTextBlock &block) const;
    // How many drawn blocks' lines this layout keeps now (for the benchmark and the tests).
    int drawnBlocksKept() const { return int(m_drawn.size()); }
    // How many blocks hold lines of their own now, repeats included (for the benchmark).
    int linedBlocksKept() const { return int(m_lined.size()); }
    // How often a block was laid out in its own QTextLayout, the object Qt keeps per block
    // for as long as the block lives once asked for (for the tests).
    int ownLinesMade() const { return m_ownLinesMade; }
    // How often freed memory was handed back after scrolling stopped (for the tests).
    int givesBack() const { return m_givesBack; }

    int cursorWidth() const { return m_cursorWidth; }
    void setCursorWidth(int width) { m_cursorWidth = width; }

    // The block whose extent (its margin above and its lines) holds document height `y`;
    // the first above the first block, the last below the end; -1 while nothing is laid out.
    int blockNumberAt(qreal y) const;
    // Whether every block is laid out.
    bool isComplete() const { return m_pending == 0; }
    // Whether block `blockNumber` is laid out: its extent is exact (its lines may still be
    // made only when it is drawn or asked for).
    bool isLaidOut(int blockNumber) const
    {
        return blockNumber >= 0 && blockNumber < int(m_entries.size()) && m_entries[size_t(blockNumber)].laidOut;
    }
    // Lays out every block now.
    void layOutAll();
    // Lays out every block down to block `blockNumber`, or down to the block at document
    // height `y`, so that the positions there are exact (a jump to a far place, a restored
    // scroll offset), and announces the size at once for the scroll range.
    void layOutThrough(int blockNumber);
    void layOutTo(qreal y);
    // Lays out block `blockNumber` and those below it down to document height `y`, leaving
    // the blocks above as they are (a jump shows the place at its current top, and the
    // scroll anchor keeps it there while the estimates above it are corrected).
    void layOutFrom(int blockNumber, qreal y);
    // The longest background slice so far, in nanoseconds.
    qint64 longestSliceNs() const { return m_longestSliceNs; }
    // How often a note laid out in full was laid out again as a whole (for the tests and the
    // benchmark).
    int wholeLayouts() const { return m_wholeLayouts; }
    // The memory of the per-block extents and their tree, in bytes (for the benchmark; the
    // lines Qt keeps per block are not counted).
    qsizetype blockDataBytes() const
    {
        return qsizetype(m_entries.capacity() * sizeof(Entry)) + m_tree.bytes();
    }

    // A scroll offset as a block and the distance from its top, for carrying the view
    // from one document to the next (an outside change rebuilds the document). Only while
    // `document` is on this layout with blocks above `y` still estimated: an offset there
    // means "this block", not "this many pixels", and none is needed once all is exact.
    struct Anchor
    {
        int blockNumber = 0;
        qreal below = 0;
    };
    static std::optional<Anchor> estimatedAnchor(const QTextDocument *document, qreal y);
    // The exact offset of `anchor` in `document` (on any layout): the blocks above it are
    // laid out first.
    static qreal offsetOf(const QTextDocument &document, const Anchor &anchor);

    // Keeps the text on screen in place while the estimates above it are corrected: the
    // first block at `bar`'s value is the anchor, and the bar moves by whatever the blocks
    // above it gain or lose when they are laid out for the first time. Edits move the text
    // below them as they always do.
    void followScroll(QScrollBar *bar);

signals:
    // Estimated blocks above the anchor were laid out and changed height by `dy` in total.
    void anchorShifted(qreal dy);

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;
    void timerEvent(QTimerEvent *event) override;

private:
    // One per block, so kept small (a long journal has hundreds of thousands): 32 bits hold
    // any one block's extent in 1/64 px (a block 30 million pixels tall would be cut there);
    // sums over blocks are 64-bit.
    struct Entry
    {
        qint32 gap = 0;    // the collapsed margin above the block, 1/64 px
        qint32 height = 0; // the block's lines, 1/64 px
        // How far its widest line reaches right of the text column's left edge, with the
        // block's right margin, 1/64 px; 0 until laid out.
        qint32 reach = 0;
        bool laidOut = false;

        Entry() = default;
        Entry(qint64 gapAbove, qint64 lines, qint64 reachRight, bool isLaidOut)
            : gap(narrow(gapAbove)), height(narrow(lines)), reach(narrow(reachRight)), laidOut(isLaidOut)
        {
        }
        static qint32 narrow(qint64 value) { return qint32(std::clamp<qint64>(value, INT_MIN, INT_MAX)); }
    };
    struct Lines
    {
        qint64 height = 0;
        qint64 reach = 0;
    };

    void readFrame() const;
    void invalidateAll();
    qint64 estimate(const QTextBlock &block) const;
    qint64 gapAbove(const QTextBlock &block) const;
    // Lays out the block's lines in `layout` (the block's own or a passing one), relative
    // to its top.
    Lines layOutLines(const QTextBlock &block, QTextLayout &layout) const;
    void setEntry(int index, const Entry &entry) const;
    void forgetReach(const Entry &entry) const;
    qint64 columnWidth() const;
    // Lays the block out in its own QTextLayout, which keeps the lines.
    void layOut(const QTextBlock &block, int index) const;
    // Drops the lines of the blocks laid out far from block `near` once more than
    // kLinedBlocks keep theirs: a note scrolled through end to end would otherwise keep the
    // lines of every block, hundreds of bytes each.
    void dropFarLines(int near) const;
    QTextLayout *linesToDraw(const QTextBlock &block, int index) const;
    // Frees the drawn lines of the blocks drawn longest ago once more than kDrawnBlocks
    // are kept.
    void dropOldDrawnLines() const;
    // Finds the block's extent without keeping its lines (a passing QTextLayout), for a
    // block nobody looks at yet; in a note laid out in full it keeps them, as Qt's does.
    void measure(const QTextBlock &block, int index) const;
    // Measures every block not laid out yet.
    void measurePending() const;
    // Lays the block out if it is not and places its QTextLayout at its current top.
    void ensurePlaced(const QTextBlock &block, int index) const;
    qint64 topOf(int index) const; // absolute, 1/64 px
    void placeFrom(int index) const;
    bool isEager() const { return !m_growing && int(m_entries.size()) <= kEagerBlocks; }
    // A note laid out in full is laid out again after a change of everything (width, font,
    // text option) only once something asks where its text is, or soon after: while its
    // view is set up and shown (given the document, sized before it is shown, sized again
    // as it is shown) each of those changes would lay it all out once more. Until then a
    // hidden view (setView) is told the block rectangles the estimates give, and any view the
    // size they give (nothing is drawn from them; a hit test, a drawing, a request for lines,
    // for a rectangle of a shown view or for the block at a point below the note's top lays
    // the note out first, and the size is announced again).
    void settle() const;
    // blockNumberAt from the heights as they stand, estimates included.
    int estimatedBlockAt(qreal y) const;
    bool viewHidden() const;
    void startBackground();
    void announceSize();
    // Blocks `first` + 1 to `last` went in after block `first`, the last one: they count with
    // estimates until laid out.
    void appendBlocks(int first, int last);
    void setAnchor(qreal y);

    mutable std::vector<Entry> m_entries;
    mutable BlockHeightTree m_tree;
    mutable int m_pending = 0; // blocks not laid out yet
    // The reaches wider than the text column: the frame widens to the widest, as Qt's
    // layout widens it for a card wider than the column.
    mutable std::multiset<qint64> m_overflows;
    // The blocks laid out in their own QTextLayout since the last drop (repeats allowed).
    mutable std::vector<QTextBlock> m_lined;
    // The same blocks by their fragment index, for the drawing to find whether a block
    // holds lines of its own without making Qt's object for it (QTextBlock::layout makes
    // one). An index of a block gone since stays until the next drop; should a new block
    // take it, its own lines are made when drawn, as for any block that lost them.
    mutable std::unordered_set<int> m_linedFragments;
    // The lines drawn lately of blocks without their own, by fragment index, with the
    // paint they were last used in. A block a change touches loses its entry (so an index
    // taken by a new block never finds an old block's lines); a block gone keeps its entry
    // until it is among the oldest, never drawn since it is found by no block.
    struct Drawn
    {
        std::unique_ptr<QTextLayout> layout;
        quint64 paint = 0;
    };
    mutable std::unordered_map<int, Drawn> m_drawn;
    mutable quint64 m_paints = 0;
    qint64 m_overflowColumn = 0; // the column width m_overflows was gathered at
    mutable qreal m_left = 0;
    mutable qreal m_right = 0;
    mutable qreal m_top = 0;
    mutable qreal m_bottom = 0;
    mutable qreal m_width = 0;
    mutable qreal m_estimatedLine = 0;
    mutable qreal m_estimatedChar = 0;
    // The first block on screen when the bar last moved; -1 when no bar is followed.
    int m_anchor = -1;
    int m_scan = 0; // where the background pass goes on
    int m_cursorWidth = 1;
    QSizeF m_announcedSize;
    qint64 m_longestSliceNs = 0;
    QBasicTimer m_background;
    // A note laid out in full is due to be laid out again (see settle), at the latest when
    // this timer fires.
    mutable bool m_wholeDue = false;
    mutable int m_wholeLayouts = 0;
    mutable int m_ownLinesMade = 0;
    // Started again at every drop of drawn lines: fires once the drawing has been quiet.
    mutable QBasicTimer m_giveBack;
    int m_givesBack = 0;
    QPointer<QWidget> m_view;
    bool m_growing = false;
    mutable QBasicTimer m_settle;
    std::unique_ptr<FontWarmup> m_warmup;
    // Announces the size after blocks laid out on demand (paint, hit tests) changed it:
    // not from inside those calls, which run while the view paints or handles an event.
    mutable QBasicTimer m_sizeCheck;
};
