#include "editor/NoteDocumentLayout.h"

#include "editor/FontWarmup.h"
#include "foundation/FreedMemory.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimerEvent>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>

// Qt's reference DPI, which block margins are scaled from.
Q_GUI_EXPORT int qt_defaultDpi();

namespace {

// Geometry is kept as Qt's text layout keeps it: in 1/64 px, rounded as it rounds, so that
// sums of many blocks land on the same pixel as Qt's layout.
qint64 fixed(qreal value)
{
    return qint64(qRound(value * 64.0));
}

qreal toReal(qint64 value)
{
    return qreal(value) / 64.0;
}

// The alignment a line takes: left or right swapped for right-to-left text, made absolute.
Qt::Alignment visualAlignment(Qt::LayoutDirection direction, Qt::Alignment alignment)
{
    if (!(alignment & Qt::AlignHorizontal_Mask))
        alignment |= Qt::AlignLeft;
    if (!(alignment & Qt::AlignAbsolute) && (alignment & (Qt::AlignLeft | Qt::AlignRight))) {
        if (direction == Qt::RightToLeft)
            alignment ^= (Qt::AlignLeft | Qt::AlignRight);
        alignment |= Qt::AlignAbsolute;
    }
    return alignment;
}

const QRectF kEverything(0, 0, qreal(INT_MAX), qreal(INT_MAX));

} // namespace

NoteDocumentLayout::NoteDocumentLayout(QTextDocument *document)
    : QAbstractTextDocumentLayout(document)
{
}

NoteDocumentLayout::~NoteDocumentLayout() = default;

void NoteDocumentLayout::warmFonts(std::unique_ptr<FontWarmup> warmup)
{
    m_warmup = std::move(warmup);
}

void NoteDocumentLayout::setGrowing(bool growing)
{
    if (growing == m_growing)
        return;
    m_growing = growing;
    if (growing || !isEager() || m_entries.empty())
        return;
    // Small enough after all: laid out in full from now on, as any note of its size, every
    // block with its own lines (those measured meanwhile have none).
    m_drawn.clear();
    m_background.stop();
    for (Entry &entry : m_entries)
        entry.laidOut = false;
    m_pending = int(m_entries.size());
    if (viewHidden()) {
        m_wholeDue = true;
        m_settle.start(0, this);
        return;
    }
    measurePending();
    placeFrom(0);
    announceSize();
    emit update(kEverything);
}

bool NoteDocumentLayout::wanted()
{
    return qEnvironmentVariable("NARVELO_TEXT_LAYOUT") != QLatin1String("qt");
}

bool NoteDocumentLayout::canLayOut(const QTextDocument &document)
{
    return document.rootFrame()->childFrames().isEmpty();
}

// Geometry ---------------------------------------------------------------------------

void NoteDocumentLayout::readFrame() const
{
    const QTextFrameFormat format = document()->rootFrame()->frameFormat();
    const qreal inset = format.border() + format.padding();
    m_left = format.leftMargin() + inset;
    m_right = format.rightMargin() + inset;
    m_top = format.topMargin() + inset;
    m_bottom = format.bottomMargin() + inset;
    m_width = std::max<qreal>(document()->pageSize().width(), 0);
}

qint64 NoteDocumentLayout::gapAbove(const QTextBlock &block) const
{
    // Paragraph spacing collapses: the larger of the bottom margin above and the top
    // margin below, none above the first block.
    const QTextBlock previous = block.previous();
    if (!previous.isValid())
        return 0;
    qreal margin = std::max(block.blockFormat().topMargin(), previous.blockFormat().bottomMargin());
    if (margin > 0 && paintDevice())
        margin *= qreal(paintDevice()->logicalDpiY()) / qreal(qt_defaultDpi());
    return fixed(margin);
}

qint64 NoteDocumentLayout::estimate(const QTextBlock &block) const
{
    const qreal column = std::max<qreal>(m_width - m_left - m_right, 50);
    const qreal lines = std::max<qreal>(1, std::ceil(qreal(block.length()) * m_estimatedChar / column));
    return fixed(lines * m_estimatedLine);
}

NoteDocumentLayout::Lines NoteDocumentLayout::layOutLines(const QTextBlock &block, QTextLayout &textLayout) const
{
    QTextLayout *layout = &textLayout;
    const QTextBlockFormat format = block.blockFormat();
    const Qt::LayoutDirection direction = block.textDirection();
    const QTextOption &defaults = document()->defaultTextOption();

    QTextOption option = defaults;
    option.setTextDirection(direction);
    option.setTabs(format.tabPositions());
    const Qt::Alignment alignment =
        format.hasProperty(QTextFormat::BlockAlignment) ? format.alignment() : defaults.alignment();
    option.setAlignment(visualAlignment(direction, alignment));
    if (format.nonBreakableLines() || document()->pageSize().width() < 0)
        option.setWrapMode(QTextOption::ManualWrap);
    layout->setTextOption(option);
    const bool mayBreakAnywhere = option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere;

    const qint64 indent = fixed(format.indent() * document()->indentWidth());
    const qint64 frameLeft = fixed(m_left);
    const qint64 columnLeft = frameLeft + fixed(format.leftMargin()) + (direction == Qt::RightToLeft ? 0 : indent);
    const qint64 columnRight =
        fixed(m_width) - fixed(m_right) - fixed(format.rightMargin()) - (direction == Qt::RightToLeft ? indent : 0);
    const int dpi = paintDevice() ? paintDevice()->logicalDpiY() : qt_defaultDpi();
    const qreal scaling = dpi != qt_defaultDpi() ? qreal(dpi) / qreal(qt_defaultDpi()) : 1;
    const int heightType = format.lineHeightType();
    const qint64 rightMargin = fixed(format.rightMargin()) + (direction == Qt::RightToLeft ? indent : 0);

    qint64 y = 0;
    qint64 bottom = 0;
    qint64 reach = 0;
    layout->beginLayout();
    for (bool first = true;; first = false) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        qint64 left = columnLeft;
        qint64 right = columnRight;
        if (first) {
            if (direction == Qt::LeftToRight)
                left += fixed(format.textIndent());
            else
                right -= fixed(format.textIndent());
        }
        const qint64 width = right - left;
        line.setLineWidth(toReal(width));
        // A word wider than the line: Qt's layout tries once more, then lets the line break
        // anywhere (when allowed) or grow to the word.
        if (fixed(line.naturalTextWidth()) > width) {
            line.setLineWidth(toReal(width));
            if (fixed(line.naturalTextWidth()) > width) {
                if (mayBreakAnywhere) {
                    option.setWrapMode(QTextOption::WrapAnywhere);
                    layout->setTextOption(option);
                }
                line.setLineWidth(std::max<qreal>(line.naturalTextWidth(), toReal(width)));
                if (mayBreakAnywhere) {
                    option.setWrapMode(QTextOption::WordWrap);
                    layout->setTextOption(option);
                }
            }
        }

        const qreal natural = line.height();
        const qreal raw = std::ceil(line.ascent() + line.descent() + line.leading());
        const qint64 advance = fixed(format.lineHeight(raw, scaling));
        const qint64 lineBottom = fixed(format.lineHeight(natural, scaling));
        qint64 adjustment = 0;
        if (heightType == QTextBlockFormat::FixedHeight)
            adjustment = fixed(line.ascent() + std::max<qreal>(line.leading(), 0)) - (advance * 4) / 5;
        else if (heightType == QTextBlockFormat::MinimumHeight)
            adjustment = fixed(natural) - advance;
        line.setPosition(QPointF(toReal(left - frameLeft), toReal(y - adjustment)));
        reach = std::max(reach, fixed(line.x() + line.naturalTextWidth()) + rightMargin);
        bottom = y + lineBottom;
        y += advance;
    }
    layout->endLayout();
    return Lines{std::max(y, bottom), reach};
}

qint64 NoteDocumentLayout::columnWidth() const
{
    return fixed(m_width) - fixed(m_right) - fixed(m_left);
}

void NoteDocumentLayout::setEntry(int index, const Entry &entry) const
{
    Entry &slot = m_entries[size_t(index)];
    if (slot.laidOut != entry.laidOut)
        m_pending += entry.laidOut ? -1 : 1;
    forgetReach(slot);
    if (entry.reach > m_overflowColumn)
        m_overflows.insert(entry.reach);
    const qint64 before = m_tree.total();
    slot = entry;
    m_tree.set(index, entry.gap + entry.height);
    if (m_tree.total() != before && !m_sizeCheck.isActive())
        m_sizeCheck.start(0, const_cast<NoteDocumentLayout *>(this));
}

void NoteDocumentLayout::forgetReach(const Entry &entry) const
{
    if (entry.reach <= m_overflowColumn)
        return;
    const auto found = m_overflows.find(entry.reach);
    if (found != m_overflows.end())
        m_overflows.erase(found);
}

void NoteDocumentLayout::layOut(const QTextBlock &block, int index) const
{
    const Lines lines = layOutLines(block, *block.layout());
    ++m_ownLinesMade;
    setEntry(index, Entry{gapAbove(block), lines.height, lines.reach, true});
    // Also while the note is small: it may grow past that (a long note's load).
    m_lined.push_back(block);
    m_linedFragments.insert(block.fragmentIndex());
}

void NoteDocumentLayout::dropFarLines(int near) const
{
    if (int(m_lined.size()) <= kLinedBlocks)
        return;
    if (isEager()) {
        // Every block keeps its lines, as in Qt's layout: only the repeats go.
        std::sort(m_lined.begin(), m_lined.end());
        m_lined.erase(std::unique(m_lined.begin(), m_lined.end()), m_lined.end());
        return;
    }
    std::vector<QTextBlock> kept;
    kept.reserve(size_t(kLinedBlocks));
    for (QTextBlock block : m_lined) {
        if (!block.isValid())
            continue;
        if (std::abs(block.blockNumber() - near) <= kLinedBlocks / 4) {
            kept.push_back(block);
            continue;
        }
        // Its extent stays; its lines come back when it is drawn, hit or asked for again. A
        // composition is kept where it is typed.
        QTextLayout *layout = block.layout();
        if (layout->preeditAreaText().isEmpty())
            block.clearLayout();
        else
            kept.push_back(block);
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    m_lined = std::move(kept);
    // Rebuilt from the blocks that keep their lines, which also forgets the indices of
    // blocks gone since.
    m_linedFragments.clear();
    for (const QTextBlock &block : m_lined)
        m_linedFragments.insert(block.fragmentIndex());
}

QTextLayout *NoteDocumentLayout::linesToDraw(const QTextBlock &block, int index) const
{
    if (isEager() || m_linedFragments.count(block.fragmentIndex()) > 0) {
        ensurePlaced(block, index);
        return block.layout();
    }
    Drawn &drawn = m_drawn[block.fragmentIndex()];
    if (!drawn.layout || drawn.layout->lineCount() == 0 || !m_entries[size_t(index)].laidOut) {
        // The same engine on the same block as the block's own layout, so the same lines.
        drawn.layout = std::make_unique<QTextLayout>(block);
        const Lines lines = layOutLines(block, *drawn.layout);
        setEntry(index, Entry{gapAbove(block), lines.height, lines.reach, true});
    }
    drawn.paint = m_paints;
    drawn.layout->setPosition(QPointF(m_left, toReal(topOf(index))));
    return drawn.layout.get();
}

const QTextLayout *NoteDocumentLayout::linesToDraw(const QTextBlock &block) const
{
    settle();
    if (!block.isValid() || m_entries.empty())
        return nullptr;
    const int index = block.blockNumber();
    if (index < 0 || index >= int(m_entries.size()))
        return nullptr;
    return linesToDraw(block, index);
}

void NoteDocumentLayout::dropOldDrawnLines() const
{
    if (int(m_drawn.size()) <= kDrawnBlocks)
        return;
    // The half drawn most lately stays: a screen scrolled back to is drawn from it.
    std::vector<quint64> paints;
    paints.reserve(m_drawn.size());
    for (const auto &[fragment, drawn] : m_drawn)
        paints.push_back(drawn.paint);
    const auto middle = paints.end() - kDrawnBlocks / 2;
    std::nth_element(paints.begin(), middle, paints.end());
    const quint64 oldestKept = *middle;
    for (auto it = m_drawn.begin(); it != m_drawn.end();) {
        if (it->second.paint < oldestKept)
            it = m_drawn.erase(it);
        else
            ++it;
    }
    m_giveBack.start(kGiveBackMs, const_cast<NoteDocumentLayout *>(this));
}

void NoteDocumentLayout::measure(const QTextBlock &block, int index) const
{
    if (isEager()) {
        layOut(block, index);
        return;
    }
    // The same engine on the same block, so the same lines: only this object is new, and it
    // takes its lines with it.
    QTextLayout passing(block);
    const Lines lines = layOutLines(block, passing);
    setEntry(index, Entry{gapAbove(block), lines.height, lines.reach, true});
}

qint64 NoteDocumentLayout::topOf(int index) const
{
    return fixed(m_top) + m_tree.prefix(index) + m_entries[size_t(index)].gap;
}

void NoteDocumentLayout::ensurePlaced(const QTextBlock &block, int index) const
{
    if (!m_entries[size_t(index)].laidOut || block.layout()->lineCount() == 0)
        layOut(block, index);
    block.layout()->setPosition(QPointF(m_left, toReal(topOf(index))));
}

void NoteDocumentLayout::placeFrom(int index) const
{
    qint64 y = fixed(m_top) + m_tree.prefix(index);
    for (QTextBlock block = document()->findBlockByNumber(index); block.isValid(); block = block.next(), ++index) {
        const Entry &entry = m_entries[size_t(index)];
        block.layout()->setPosition(QPointF(m_left, toReal(y + entry.gap)));
        y += entry.gap + entry.height;
    }
}

// Changes ----------------------------------------------------------------------------

void NoteDocumentLayout::invalidateAll()
{
    readFrame();
    const QFontMetricsF metrics(document()->defaultFont());
    m_estimatedLine = metrics.lineSpacing() * 1.5;
    m_estimatedChar = metrics.averageCharWidth() * 1.5;
    const int count = document()->blockCount();
    // Only this layout lays the blocks out: where it had laid none out (a document being
    // built, sized and styled in turn), there are no lines to drop.
    const bool anyLines = m_pending < int(m_entries.size()) || int(m_entries.size()) != count;
    m_entries.assign(size_t(count), Entry{});
    m_lined.clear();
    m_linedFragments.clear();
    m_drawn.clear();
    m_overflows.clear();
    m_overflowColumn = columnWidth();
    std::vector<qint64> values(static_cast<size_t>(count));
    int index = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next(), ++index) {
        if (anyLines)
            block.clearLayout();
        const qint64 height = estimate(block);
        m_entries[size_t(index)].height = height;
        values[size_t(index)] = height;
    }
    m_tree.assign(std::move(values));
    m_pending = count;
    m_scan = 0;
    m_wholeDue = false;
    m_settle.stop();
    if (isEager() && viewHidden()) {
        m_wholeDue = true;
        m_settle.start(0, this);
    } else if (isEager()) {
        ++m_wholeLayouts;
        layOutAll();
        placeFrom(0);
    } else {
        startBackground();
    }
}

bool NoteDocumentLayout::viewHidden() const
{
    return m_view && !m_view->isVisible();
}

void NoteDocumentLayout::settle() const
{
    if (!m_wholeDue)
        return;
    m_wholeDue = false;
    m_settle.stop();
    ++m_wholeLayouts;
    measurePending();
    placeFrom(0);
    // Announced once the caller is done (it may be the view painting).
    if (!m_sizeCheck.isActive())
        m_sizeCheck.start(0, const_cast<NoteDocumentLayout *>(this));
}

void NoteDocumentLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    QTextDocument *doc = document();
    if (doc->pageSize().isNull()) {
        // Nothing is laid out before the document has a size (it is being built).
        m_entries.clear();
        m_overflows.clear();
        m_tree.assign({});
        m_pending = 0;
        m_drawn.clear();
        m_background.stop();
        return;
    }
    const int length = doc->characterCount();
    const int oldCount = int(m_entries.size());
    const int newCount = doc->blockCount();
    const bool whole = from == 0 && charsRemoved == 0 && charsAdded >= length;
    readFrame();

    int first = 0;
    int last = -1;
    int removed = 0;
    if (!whole && oldCount > 0) {
        first = doc->findBlock(from).blockNumber();
        QTextBlock lastBlock = doc->findBlock(std::min(from + charsAdded, length - 1));
        last = lastBlock.isValid() ? lastBlock.blockNumber() : newCount - 1;
        removed = (last - first + 1) - (newCount - oldCount);
    }
    // A note still due to be laid out in full (see settle) is estimated again, as for a change
    // of everything: its entries say nothing exact to keep.
    if (whole || m_wholeDue || oldCount == 0 || first < 0 || removed < 0 || first + removed > oldCount) {
        invalidateAll();
        announceSize();
        emit update(kEverything);
        return;
    }

    const qint64 totalBefore = m_tree.total();
    const int inserted = last - first + 1;
    // Blocks that went in after the last one (a long note's load going on below what is
    // shown) count with estimates and are laid out by the background pass, or when drawn.
    const bool appended = !(!m_growing && newCount <= kEagerBlocks) && charsRemoved == 0 && removed == 1
        && inserted > 1 && first == oldCount - 1 && from + charsAdded >= length - 1;
    if (appended) {
        appendBlocks(first, last);
        startBackground();
        emit update(QRectF(0, toReal(topOf(first)) - 1, m_width, qreal(INT_MAX)));
        announceSize();
        return;
    }
    if (removed != inserted) {
        for (int i = first; i < first + removed; ++i) {
            const Entry &entry = m_entries[size_t(i)];
            if (!entry.laidOut)
                --m_pending;
            forgetReach(entry);
        }
        const auto at = m_entries.begin() + first;
        m_entries.erase(at, at + removed);
        BlockHeightTree::reserveFor(m_entries, m_entries.size() + size_t(inserted));
        m_entries.insert(m_entries.begin() + first, size_t(inserted), Entry{0, 0, 0, true});
        m_tree.splice(first, removed, inserted);
        if (m_anchor > first)
            m_anchor = std::max(first, m_anchor + inserted - removed);
    }
    QTextBlock block = doc->findBlockByNumber(first);
    for (int i = first; i <= last; ++i, block = block.next()) {
        block.clearLayout();
        if (!m_drawn.empty())
            m_drawn.erase(block.fragmentIndex());
        layOut(block, i);
    }
    // The block below keeps its lines; its collapsed margin follows the block above.
    if (block.isValid()) {
        Entry below = m_entries[size_t(last + 1)];
        below.gap = gapAbove(block);
        setEntry(last + 1, below);
    }
    if (isEager()) {
        layOutAll();
        placeFrom(first);
    }
    const qreal top = toReal(topOf(first)) - 1;
    if (m_tree.total() == totalBefore) {
        const qreal bottom = toReal(topOf(last) + m_entries[size_t(last)].height) + 1;
        emit update(QRectF(0, top, m_width, bottom - top));
    } else {
        emit update(QRectF(0, top, m_width, qreal(INT_MAX)));
    }
    announceSize();
}

void NoteDocumentLayout::appendBlocks(int first, int last)
{
    // The block the new ones follow keeps its text and format: when it has only its estimate
    // (far below what is shown), that estimate stands; otherwise it is laid out again.
    QTextBlock block = document()->findBlockByNumber(first);
    if (m_entries[size_t(first)].laidOut) {
        block.clearLayout();
        if (!m_drawn.empty())
            m_drawn.erase(block.fragmentIndex());
        layOut(block, first);
    }
    // The new blocks' entries and extents go on the end as they are, each estimate added to
    // the tree once.
    const qint64 totalBefore = m_tree.total();
    BlockHeightTree::reserveFor(m_entries, size_t(last) + 1);
    m_tree.reserve(last + 1);
    for (block = block.next(); block.isValid() && int(m_entries.size()) <= last; block = block.next()) {
        block.clearLayout();
        if (!m_drawn.empty())
            m_drawn.erase(block.fragmentIndex());
        const qint64 height = estimate(block);
        m_entries.push_back(Entry{0, height, 0, false});
        m_tree.append(height);
        ++m_pending;
    }
    if (m_tree.total() != totalBefore && !m_sizeCheck.isActive())
        m_sizeCheck.start(0, this);
}

void NoteDocumentLayout::announceSize()
{
    const QSizeF size = documentSize();
    if (size == m_announcedSize)
        return;
    m_announcedSize = size;
    emit documentSizeChanged(size);
}

// The background pass -----------------------------------------------------------------

void NoteDocumentLayout::startBackground()
{
    if (m_pending > 0)
        m_background.start(0, this);
}

void NoteDocumentLayout::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_settle.timerId()) {
        settle();
        return;
    }
    if (event->timerId() == m_giveBack.timerId()) {
        m_giveBack.stop();
        ++m_givesBack;
        FreedMemory::giveBack();
        return;
    }
    if (event->timerId() == m_sizeCheck.timerId()) {
        m_sizeCheck.stop();
        announceSize();
        return;
    }
    if (event->timerId() != m_background.timerId()) {
        QAbstractTextDocumentLayout::timerEvent(event);
        return;
    }
    if (m_warmup) {
        const bool shaped = m_warmup->step();
        if (m_warmup->isDone())
            m_warmup.reset();
        if (shaped)
            return;
    }
    QElapsedTimer clock;
    clock.start();
    const qint64 budget = qint64(kSliceMs) * 1'000'000;
    qint64 drift = 0;
    const int count = int(m_entries.size());
    const int centre = std::clamp(m_anchor, 0, std::max(count - 1, 0));
    const int first = std::max(0, centre - kNearBlocks);
    const int end = std::min(count, centre + kNearBlocks + 1);
    if (m_scan < first || m_scan >= end)
        m_scan = first;
    QTextBlock block = document()->findBlockByNumber(m_scan);
    while (m_pending > 0 && clock.nsecsElapsed() < budget) {
        if (m_scan >= end || !block.isValid()) {
            // Everything near the view is measured: the pass waits for the view to move.
            m_background.stop();
            break;
        }
        if (!m_entries[size_t(m_scan)].laidOut) {
            const qint64 before = m_tree.valueAt(m_scan);
            measure(block, m_scan);
            if (m_scan < m_anchor)
                drift += m_tree.valueAt(m_scan) - before;
        }
        block = block.next();
        ++m_scan;
    }
    m_longestSliceNs = std::max(m_longestSliceNs, clock.nsecsElapsed());
    if (m_pending == 0)
        m_background.stop();
    announceSize();
    if (drift != 0) {
        // The view scrolls by as much as the text above it moved: what it shows stays, but
        // every block on screen has a new top and is drawn again from it.
        emit anchorShifted(toReal(drift));
        emit update(kEverything);
    }
}

void NoteDocumentLayout::measurePending() const
{
    int index = 0;
    for (QTextBlock block = document()->begin(); block.isValid() && m_pending > 0; block = block.next(), ++index)
        if (!m_entries[size_t(index)].laidOut)
            measure(block, index);
}

void NoteDocumentLayout::layOutAll()
{
    settle();
    measurePending();
    m_background.stop();
    announceSize();
}

void NoteDocumentLayout::layOutThrough(int blockNumber)
{
    settle();
    int index = 0;
    for (QTextBlock block = document()->begin(); block.isValid() && index <= blockNumber && m_pending > 0;
         block = block.next(), ++index)
        if (!m_entries[size_t(index)].laidOut)
            measure(block, index);
    announceSize();
}

void NoteDocumentLayout::layOutTo(qreal y)
{
    settle();
    const qint64 target = fixed(y);
    int index = 0;
    for (QTextBlock block = document()->begin(); block.isValid() && m_pending > 0; block = block.next(), ++index) {
        if (fixed(m_top) + m_tree.prefix(index) > target)
            break;
        if (!m_entries[size_t(index)].laidOut)
            measure(block, index);
    }
    announceSize();
}

void NoteDocumentLayout::layOutFrom(int blockNumber, qreal y)
{
    settle();
    const qint64 target = fixed(y);
    int index = std::max(blockNumber, 0);
    for (QTextBlock block = document()->findBlockByNumber(index); block.isValid() && m_pending > 0;
         block = block.next(), ++index) {
        if (fixed(m_top) + m_tree.prefix(index) > target)
            break;
        if (!m_entries[size_t(index)].laidOut)
            measure(block, index);
    }
    announceSize();
}

// Scroll anchor -----------------------------------------------------------------------

void NoteDocumentLayout::setAnchor(qreal y)
{
    // Only where the background pass goes on: a first guess while the view is hidden, which
    // lays out nothing (the bar moves while the view is set up).
    if (!viewHidden())
        settle();
    const int anchor = estimatedBlockAt(y);
    if (anchor == m_anchor)
        return;
    m_anchor = anchor;
    // The pass follows the view, from the top of its new neighbourhood.
    if (m_pending > 0 && !isEager()) {
        m_scan = std::max(0, anchor - kNearBlocks);
        startBackground();
    }
}

void NoteDocumentLayout::followScroll(QScrollBar *bar)
{
    // The bar follows the last layout given to it: the document it replaced may live on
    // for a moment (its deletion is deferred) and must not move the bar any more.
    static const char *const kFollowed = "narveloFollowedLayout";
    bar->setProperty(kFollowed, QVariant::fromValue(static_cast<QObject *>(this)));
    setAnchor(bar->value());
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) { setAnchor(value); });
    // Whole pixels only: the rest is carried to the next correction.
    auto carried = std::make_shared<qreal>(0);
    connect(this, &NoteDocumentLayout::anchorShifted, bar, [this, bar, carried](qreal dy) {
        if (bar->property(kFollowed).value<QObject *>() != this)
            return;
        *carried += dy;
        const int step = int(std::lround(*carried));
        *carried -= step;
        if (step != 0)
            bar->setValue(bar->value() + step);
    });
}

std::optional<NoteDocumentLayout::Anchor> NoteDocumentLayout::estimatedAnchor(const QTextDocument *document, qreal y)
{
    const auto *layout = document ? qobject_cast<const NoteDocumentLayout *>(document->documentLayout()) : nullptr;
    if (!layout || layout->isComplete())
        return std::nullopt;
    const int number = layout->blockNumberAt(y);
    if (number < 0)
        return std::nullopt;
    const QTextBlock block = document->findBlockByNumber(number);
    for (int i = 0; i < number; ++i)
        if (!layout->m_entries[size_t(i)].laidOut)
            return Anchor{number, y - layout->blockBoundingRect(block).top()};
    return std::nullopt;
}

qreal NoteDocumentLayout::offsetOf(const QTextDocument &document, const Anchor &anchor)
{
    const QTextBlock target = document.findBlockByNumber(anchor.blockNumber);
    if (!target.isValid())
        return 0;
    if (auto *own = qobject_cast<NoteDocumentLayout *>(document.documentLayout()))
        own->layOutThrough(anchor.blockNumber);
    return document.documentLayout()->blockBoundingRect(target).top() + anchor.below;
}

// Queries ----------------------------------------------------------------------------

int NoteDocumentLayout::blockNumberAt(qreal y) const
{
    // A hit test, a search highlight and the recolouring start from this answer, so it is
    // where the blocks are laid out, not where the estimates put them, hidden view or not.
    // Only a point at or above the first block's top is answered without laying the note
    // out: the first block, whatever the heights (as asked while the view is set up).
    if (!m_wholeDue || fixed(y) > fixed(m_top))
        settle();
    return estimatedBlockAt(y);
}

int NoteDocumentLayout::estimatedBlockAt(qreal y) const
{
    if (m_entries.empty())
        return -1;
    return std::max(m_tree.indexAt(fixed(y) - fixed(m_top)), 0);
}

QSizeF NoteDocumentLayout::documentSize() const
{
    // From the estimates while the note is due to be laid out in full (see settle): the size
    // is announced again once it is.
    const qint64 widest = std::max(columnWidth(), m_overflows.empty() ? 0 : *m_overflows.rbegin());
    return QSizeF(toReal(fixed(m_left) + widest + fixed(m_right)), toReal(fixed(m_top) + m_tree.total() + fixed(m_bottom)));
}

QRectF NoteDocumentLayout::frameBoundingRect(QTextFrame *frame) const
{
    if (!viewHidden())
        settle();
    if (frame != document()->rootFrame())
        return QRectF();
    return QRectF(QPointF(0, 0), documentSize());
}

QRectF NoteDocumentLayout::blockBoundingRect(const QTextBlock &block) const
{
    if (!viewHidden())
        settle();
    if (!block.isValid() || m_entries.empty())
        return QRectF();
    const int index = block.blockNumber();
    if (index < 0 || index >= int(m_entries.size()))
        return QRectF();
    ensurePlaced(block, index);
    const QTextLayout *layout = block.layout();
    QRectF rect = layout->boundingRect();
    rect.moveTopLeft(layout->position());
    return rect;
}

int NoteDocumentLayout::hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const
{
    settle();
    // As Qt's layout answers for the root frame's blocks: a point in the margin above a
    // block names its start, a point below its lines the start of the next one.
    if (m_entries.empty())
        return -1;
    const int index = blockNumberAt(point.y());
    const QTextBlock block = document()->findBlockByNumber(index);
    ensurePlaced(block, index);
    const QTextLayout *layout = block.layout();
    QRectF text = layout->boundingRect();
    text.translate(layout->position());

    bool exact = false;
    int position = block.position();
    if (point.y() < text.top() - block.blockFormat().topMargin()) {
        // above the block
    } else if (point.y() > text.bottom()) {
        position += block.length();
    } else {
        const QPointF local = point - layout->position();
        int offset = 0;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const QRectF rect = line.naturalTextRect();
            if (rect.top() > local.y()) {
                offset = std::min(offset, line.textStart());
            } else if (rect.bottom() <= local.y()) {
                offset = std::max(offset, line.textStart() + line.textLength());
            } else {
                exact = rect.left() <= local.x() && rect.right() >= local.x();
                offset = line.xToCursor(local.x(), accuracy == Qt::ExactHit ? QTextLine::CursorOnCharacter
                                                                             : QTextLine::CursorBetweenCharacters);
                break;
            }
        }
        position += offset;
    }
    if (accuracy == Qt::ExactHit && !exact)
        return -1;
    int lastPosition = document()->rootFrame()->lastPosition();
    lastPosition += int(layout->preeditAreaText().size());
    return std::clamp(position, 0, lastPosition);
}

// Drawing ----------------------------------------------------------------------------

void NoteDocumentLayout::draw(QPainter *painter, const PaintContext &context)
{
    settle();
    if (m_entries.empty())
        return;
    const QSizeF size = documentSize();
    const QRectF frame(QPointF(0, 0), size);
    const QBrush frameBackground = document()->rootFrame()->frameFormat().background();
    const QPen pen = painter->pen();
    if (frameBackground != Qt::NoBrush)
        painter->fillRect(context.clip.isValid() ? frame & context.clip : frame, frameBackground);
    // Text is drawn inside the frame's side margins, as Qt's layout clips it.
    const QTextFrameFormat frameFormat = document()->rootFrame()->frameFormat();
    const QRectF column = frame.adjusted(frameFormat.leftMargin(), 0, -frameFormat.rightMargin(), 0);
    const QRectF textClip = context.clip.isValid() ? context.clip & column : column;
    const qreal clipTop = context.clip.isValid() ? context.clip.top() : 0;
    const qreal clipBottom = context.clip.isValid() ? context.clip.bottom() : size.height();

    ++m_paints;
    int index = std::max(blockNumberAt(clipTop), 0);
    for (QTextBlock block = document()->findBlockByNumber(index); block.isValid(); block = block.next(), ++index) {
        QTextLayout *layout = linesToDraw(block, index);
        QRectF rect = layout->boundingRect();
        rect.translate(layout->position());
        if (rect.top() > clipBottom)
            break;
        if (!block.isVisible() || rect.bottom() < clipTop)
            continue;

        const QBrush background = block.blockFormat().background();
        if (background != Qt::NoBrush) {
            painter->save();
            painter->setBrushOrigin(rect.topLeft());
            painter->fillRect(rect, background);
            painter->restore();
        }

        const int start = block.position();
        const int length = block.length();
        QList<QTextLayout::FormatRange> selections;
        for (const Selection &selection : context.selections) {
            const int selectionStart = selection.cursor.selectionStart() - start;
            const int selectionEnd = selection.cursor.selectionEnd() - start;
            if (selectionStart < length && selectionEnd > 0 && selectionEnd > selectionStart) {
                selections.append({selectionStart, selectionEnd - selectionStart, selection.format});
            } else if (!selection.cursor.hasSelection() && selection.format.hasProperty(QTextFormat::FullWidthSelection)
                       && block.contains(selection.cursor.position())) {
                // A full-width selection needs no selected text, only the line it marks.
                const QTextLine line = layout->lineForTextPosition(selection.cursor.position() - start);
                QTextLayout::FormatRange range{line.textStart(), line.textLength(), selection.format};
                if (range.start + range.length == length - 1)
                    ++range.length; // with the paragraph's end
                selections.append(range);
            }
        }
        painter->setPen(context.palette.color(QPalette::Text));
        layout->draw(painter, QPointF(0, 0), selections, textClip);

        const int cursor = context.cursorPosition;
        const bool composing = cursor < -1 && !layout->preeditAreaText().isEmpty();
        if ((cursor >= start && cursor < start + length) || composing) {
            const int at = composing ? layout->preeditAreaPosition() - (cursor + 2) : cursor - start;
            layout->drawCursor(painter, QPointF(0, 0), at, m_cursorWidth);
        }
        painter->setPen(pen);
    }
    dropFarLines(std::max(blockNumberAt(clipTop), 0));
    dropOldDrawnLines();
}
