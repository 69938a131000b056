#include "editor/SearchHighlight.h"

#include "editor/NotePaintPlan.h"
#include "editor/NoteTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextLayout>

#include <algorithm>
#include <limits>

QColor SearchHighlight::activeColor(const QColor &accent)
{
    QColor color = accent;
    color.setAlphaF(0.55f);
    return color;
}

SearchHighlight::SearchHighlight(QObject *parent) : QObject(parent) {}

SearchHighlight::~SearchHighlight()
{
    attach(nullptr);
}

void SearchHighlight::attach(QTextEdit *view)
{
    if (m_view == view)
        return;
    if (auto *noteView = qobject_cast<NoteTextView *>(m_view.data()))
        noteView->setUnderlay({});
    else if (m_view)
        m_view->viewport()->removeEventFilter(this);
    clear();
    m_view = view;
    if (m_view) {
        // The note view paints list backgrounds of its own; the hits go on top of those.
        // Any other view gets a filter which, installed last, sees the viewport's paint
        // event before the view does.
        if (auto *noteView = qobject_cast<NoteTextView *>(m_view.data()))
            noteView->setUnderlay([this](QPainter &painter) { paint(painter); });
        else
            m_view->viewport()->installEventFilter(this);
        follow(m_view->document());
    } else {
        follow(nullptr);
    }
}

void SearchHighlight::follow(QTextDocument *document)
{
    if (m_document == document)
        return;
    disconnect(m_changeConnection);
    m_document = document;
    if (document)
        m_changeConnection = connect(document, &QTextDocument::contentsChange, this, &SearchHighlight::contentsChanged);
}

void SearchHighlight::setHits(Source source, qsizetype count, int activeIndex, TextRange active, const QColor &accent)
{
    if (m_view)
        follow(m_view->document());
    repaintHits();
    m_source = count > 0 ? std::move(source) : Source();
    m_count = m_source ? count : 0;
    // Emptied, not freed: the next query's ranges go into the same memory.
    m_ranges.clear();
    m_from = 0;
    m_to = 0;
    m_first = 0;
    m_active = activeIndex >= 0 && activeIndex < m_count ? activeIndex : -1;
    m_activeRange = m_active >= 0 ? active : TextRange{-1, 0};
    m_accent = accent;
    repaintHits();
}

void SearchHighlight::setAccent(const QColor &accent)
{
    m_accent = accent;
    repaintHits();
}

void SearchHighlight::clear()
{
    if (isEmpty()) {
        m_active = -1;
        m_activeRange = TextRange{-1, 0};
        return;
    }
    repaintHits();
    m_source = {};
    m_count = 0;
    m_ranges.clear();
    m_from = 0;
    m_to = 0;
    m_first = 0;
    m_active = -1;
    m_activeRange = TextRange{-1, 0};
}

QList<TextRange> SearchHighlight::ranges() const
{
    if (!m_source)
        return m_ranges;
    qsizetype first = 0;
    return m_source(0, std::numeric_limits<qsizetype>::max(), &first);
}

int SearchHighlight::activeIndex() const
{
    if (m_activeRange.start < 0)
        return -1;
    if (m_source)
        return m_active;
    const auto at = std::lower_bound(m_ranges.cbegin(), m_ranges.cend(), m_activeRange.start,
                                     [](const TextRange &range, qsizetype start) { return range.start < start; });
    if (at == m_ranges.cend() || at->start != m_activeRange.start)
        return -1;
    return int(m_first + (at - m_ranges.cbegin()));
}

void SearchHighlight::cover(qsizetype from, qsizetype to) const
{
    if (!m_source || (m_from <= from && to <= m_to))
        return;
    // Enough around the view that scrolling a few screens asks again only now and then.
    constexpr qsizetype kMargin = 32768;
    m_from = std::max<qsizetype>(0, from - kMargin);
    m_to = to + kMargin;
    m_ranges = m_source(m_from, m_to, &m_first);
}

void SearchHighlight::repaintHits()
{
    if (!m_view || isEmpty())
        return;
    const QList<Primitive> primitives = visiblePrimitives();
    if (primitives.isEmpty())
        return;
    // A few pieces each; past that their bounding rectangle, as a region of thousands of
    // rectangles costs more than it spares.
    constexpr qsizetype kPiecesApart = 64;
    QWidget *viewport = m_view->viewport();
    if (primitives.size() > kPiecesApart) {
        QRectF bounds;
        for (const Primitive &primitive : primitives)
            bounds = bounds.united(primitive.rect);
        viewport->update(bounds.toAlignedRect());
        return;
    }
    QRegion region;
    for (const Primitive &primitive : primitives)
        region += primitive.rect.toAlignedRect();
    viewport->update(region);
}

void SearchHighlight::repaint()
{
    if (m_view)
        m_view->viewport()->update();
}

void SearchHighlight::contentsChanged(int position, int removed, int added)
{
    if (isEmpty())
        return;
    const qsizetype changeEnd = qsizetype(position) + removed;
    const qsizetype shift = qsizetype(added) - removed;
    // Touched: the change overlaps the hit, or text went in strictly inside it.
    const auto touched = [&](const TextRange &range) {
        return removed > 0 ? (range.start < changeEnd && range.end() > position)
                           : (range.start < position && range.end() > position);
    };
    // In place: a query with many hits keeps its memory through the user's typing.
    qsizetype kept = 0;
    for (qsizetype i = 0; i < m_ranges.size(); ++i) {
        TextRange range = m_ranges.at(i);
        if (touched(range))
            continue;
        if (range.start >= changeEnd)
            range.start += shift;
        if (kept != i || range.start != m_ranges.at(i).start)
            m_ranges[kept] = range;
        ++kept;
    }
    m_ranges.resize(kept);
    if (m_activeRange.start >= 0) {
        if (touched(m_activeRange))
            m_activeRange = TextRange{-1, 0};
        else if (m_activeRange.start >= changeEnd)
            m_activeRange.start += shift;
    }
    // The source knows the text before the edit: what was asked of it is all there is now.
    if (m_source) {
        m_source = {};
        m_active = -1;
    }
    m_count = m_ranges.size();
    repaint();
}

QList<SearchHighlight::Primitive> SearchHighlight::visiblePrimitives() const
{
    if (!m_view)
        return {};
    return primitivesIn(QRectF(QPointF(0, 0), QSizeF(m_view->viewport()->size())));
}

QList<SearchHighlight::Primitive> SearchHighlight::primitivesIn(const QRectF &area) const
{
    QList<Primitive> primitives;
    if (!m_view || isEmpty())
        return primitives;
    QTextDocument *document = m_view->document();
    if (document != m_document) // the view took another document: the hits belong to the old one
        return primitives;
    const QPointF offset(m_view->horizontalScrollBar()->value(), m_view->verticalScrollBar()->value());
    const QRectF visible =
        area.intersected(QRectF(QPointF(0, 0), QSizeF(m_view->viewport()->size()))).translated(offset);
    if (visible.isEmpty())
        return primitives;

    // The paragraphs on screen, from the viewport's top and bottom: the view lays those out
    // to paint them anyway, and nothing further is laid out.
    const QTextFrameFormat frame = document->rootFrame()->frameFormat();
    const qreal contentTop = frame.topMargin() + frame.border() + frame.padding();
    const qreal topY = std::max(visible.top(), contentTop);
    const QTextBlock firstBlock = NotePaintPlan::blockAt(*document, topY, &m_visibleHint);
    NotePaintPlan::BlockHint bottomHint = m_visibleHint;
    QTextBlock lastBlock = NotePaintPlan::blockAt(*document, std::max(visible.bottom(), topY), &bottomHint);
    // A paragraph that starts exactly at the viewport's bottom edge is not on screen.
    if (lastBlock != firstBlock && NotePaintPlan::boundsOf(*document, lastBlock).top() >= visible.bottom())
        lastBlock = lastBlock.previous();
    if (!firstBlock.isValid() || !lastBlock.isValid())
        return primitives;
    const qsizetype from = firstBlock.position();
    const qsizetype to = lastBlock.position() + lastBlock.length();
    cover(from, to);
    auto it = std::upper_bound(m_ranges.cbegin(), m_ranges.cend(), from,
                               [](qsizetype position, const TextRange &range) { return position < range.end(); });
    for (; it != m_ranges.cend() && it->start < to; ++it) {
        const int hit = int(m_first + (it - m_ranges.cbegin()));
        const bool active = m_activeRange.start >= 0 && it->start == m_activeRange.start;
        const QColor color = active ? activeColor(m_accent) : hitColor();
        qsizetype start = std::max(it->start, from);
        const qsizetype end = std::min(it->end(), to);
        for (QTextBlock block = document->findBlock(int(start)); block.isValid() && start < end; block = block.next()) {
            const qsizetype blockStart = block.position();
            const qsizetype blockEnd = blockStart + block.length() - 1;
            const qsizetype pieceStart = std::max(start, blockStart) - blockStart;
            const qsizetype pieceEnd = std::min(end, blockEnd) - blockStart;
            start = blockEnd + 1;
            if (pieceEnd <= pieceStart)
                continue;
            // The lines the view draws the block with, placed at its top: with the note's
            // layout, asking Qt's way would leave an object of Qt's behind every block a
            // highlight was drawn on, for as long as the block lives.
            const QTextLayout *textLayout = NotePaintPlan::drawnLines(*document, block);
            if (!textLayout || textLayout->lineCount() == 0)
                continue;
            const QPointF origin = textLayout->position() - offset;
            for (int l = 0; l < textLayout->lineCount(); ++l) {
                const QTextLine line = textLayout->lineAt(l);
                const qsizetype lineStart = line.textStart();
                const qsizetype lineEnd = lineStart + line.textLength();
                const qsizetype a = std::max(pieceStart, lineStart);
                const qsizetype b = std::min(pieceEnd, lineEnd);
                if (a >= b)
                    continue;
                const qreal x1 = line.cursorToX(int(a));
                const qreal x2 = line.cursorToX(int(b));
                const QRectF rect(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1),
                                  line.height());
                primitives.append(Primitive{rect, color, hit});
            }
        }
    }
    return primitives;
}

void SearchHighlight::paint(QPainter &painter) const
{
    if (!m_view)
        return;
    const QRectF area = painter.hasClipping() ? painter.clipBoundingRect()
                                              : QRectF(QPointF(0, 0), QSizeF(m_view->viewport()->size()));
    for (const Primitive &primitive : primitivesIn(area))
        painter.fillRect(primitive.rect, primitive.color);
}

bool SearchHighlight::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && m_view && watched == m_view->viewport() && !isEmpty()) {
        QPainter painter(m_view->viewport());
        painter.setClipRect(static_cast<QPaintEvent *>(event)->rect());
        paint(painter);
    }
    return QObject::eventFilter(watched, event);
}
