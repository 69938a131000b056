#include "editor/NotePaintPlan.h"

#include "cards/ParagraphKeys.h"

#include "cards/CardGeometry.h"
#include "editor/NoteDocumentLayout.h"

#include "markdown/AttributeKeys.h"

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>

namespace NotePaintPlan {

namespace {

bool isEmptyLastBlock(const QTextBlock &block)
{
    return block.length() <= 1 && !block.next().isValid();
}

// The top of the block's first line and the bottom of its last, in document coordinates.
std::pair<qreal, qreal> lineSpan(const QTextDocument &document, const QTextBlock &block)
{
    const QRectF bounds = boundsOf(document, block);
    const QTextLayout *layout = drawnLines(document, block);
    if (!layout || layout->lineCount() == 0)
        return {bounds.top(), bounds.bottom()};
    const qreal y = layout->position().y();
    const QTextLine last = layout->lineAt(layout->lineCount() - 1);
    return {y + layout->lineAt(0).y(), y + last.y() + last.height()};
}

} // namespace

const QTextLayout *drawnLines(const QTextDocument &document, const QTextBlock &block)
{
    if (const auto *own = qobject_cast<const NoteDocumentLayout *>(document.documentLayout()))
        return own->linesToDraw(block);
    document.documentLayout()->blockBoundingRect(block);
    return block.layout();
}

QRectF boundsOf(const QTextDocument &document, const QTextBlock &block)
{
    if (const auto *own = qobject_cast<const NoteDocumentLayout *>(document.documentLayout())) {
        const QTextLayout *layout = own->linesToDraw(block);
        if (!layout)
            return QRectF();
        QRectF rect = layout->boundingRect();
        rect.moveTopLeft(layout->position());
        return rect;
    }
    return document.documentLayout()->blockBoundingRect(block);
}

std::optional<BlockKind> paragraphKind(const QTextBlock &block)
{
    if (!block.isValid() || isEmptyLastBlock(block))
        return std::nullopt;
    return blockKindFromVariant(block.blockFormat().property(NoteKeys::blockKind.property));
}

bool isListKind(std::optional<BlockKind> kind)
{
    return kind && rawValue(*kind) <= rawValue(BlockKind::checkboxChecked);
}

std::optional<qint64> paragraphDate(const QTextBlock &block)
{
    if (!block.isValid() || isEmptyLastBlock(block))
        return std::nullopt;
    const QVariant value = ParagraphKeys::of(block).date;
    if (!value.isValid())
        return std::nullopt;
    return qint64(value.toDouble());
}

QString timeLabel(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).toLocalTime().toString(QStringLiteral("HH:mm"));
}

QTextBlock blockAt(const QTextDocument &document, qreal y, BlockHint *hint)
{
    // The last block whose top lies at or above `y`: found from the prefix sums of the
    // note's own layout, or walked to from the hint.
    QTextBlock block;
    const auto *own = qobject_cast<const NoteDocumentLayout *>(document.documentLayout());
    if (own) {
        block = document.findBlockByNumber(std::max(own->blockNumberAt(y), 0));
        if (block.isValid() && block.previous().isValid() && boundsOf(document, block).top() > y)
            block = block.previous(); // `y` lies in the margin above the block
    } else {
        block = hint ? document.findBlockByNumber(hint->blockNumber) : document.begin();
        if (!block.isValid())
            block = document.begin();
        while (block.next().isValid() && boundsOf(document, block.next()).top() <= y)
            block = block.next();
        while (block.previous().isValid() && boundsOf(document, block).top() > y)
            block = block.previous();
    }
    if (!block.isValid())
        block = document.begin();
    if (hint)
        hint->blockNumber = block.blockNumber();
    // In the gap under a block (its bottom margin) the point belongs to the next block,
    // once that one is laid out.
    if (block.next().isValid() && y > boundsOf(document, block).bottom() + 1.0 / 128) {
        // The note's layout may have measured it without keeping its lines.
        const QTextBlock next = block.next();
        if (own ? own->isLaidOut(next.blockNumber()) : next.layout() && next.layout()->lineCount() > 0)
            block = next;
    }
    // A hit below a block's last line but above the next block (its bottom margin) still
    // names that block; step back while the previous block reaches down to `y`.
    while (block.previous().isValid() && boundsOf(document, block.previous()).bottom() > y)
        block = block.previous();
    return block.isValid() ? block : document.begin();
}

QList<QRectF> listRuns(const QTextDocument &document, const QRectF &rect, BlockHint *hint)
{
    QList<QRectF> runs;
    if (document.isEmpty() || rect.isEmpty())
        return runs;
    const QTextFrameFormat frame = document.rootFrame()->frameFormat();
    const qreal left = frame.leftMargin();
    const qreal column = std::max<qreal>(document.textWidth() - left - frame.rightMargin(), 1);
    // The right edge of the cards in the same column: one edge for both.
    const qreal width = CardGeometry::cardWidth(column, column);
    const qreal reach = rect.height();

    for (QTextBlock block = blockAt(document, rect.top(), hint); block.isValid(); block = block.next()) {
        if (boundsOf(document, block).top() > rect.bottom())
            break;
        if (!isListKind(paragraphKind(block)))
            continue;

        QTextBlock first = block;
        bool cutTop = false;
        for (QTextBlock previous = block.previous(); previous.isValid() && isListKind(paragraphKind(previous));
             previous = previous.previous()) {
            if (boundsOf(document, previous).bottom() < rect.top() - reach) {
                cutTop = true;
                break;
            }
            first = previous;
        }
        QTextBlock last = block;
        bool cutBottom = false;
        for (QTextBlock next = block.next(); next.isValid() && isListKind(paragraphKind(next)); next = next.next()) {
            if (boundsOf(document, next).top() > rect.bottom() + reach) {
                cutBottom = true;
                break;
            }
            last = next;
        }

        qreal top = cutTop ? rect.top() - reach : lineSpan(document, first).first;
        qreal bottom = cutBottom ? rect.bottom() + reach : lineSpan(document, last).second;
        top -= kListRunOutset;
        bottom += kListRunOutset;
        runs.append(QRectF(left, top, width, bottom - top));
        block = last;
    }
    return runs;
}

QList<GutterLabel> gutterLabels(const QTextDocument &document, const QRectF &rect, BlockHint *hint)
{
    QList<GutterLabel> labels;
    if (document.isEmpty() || rect.isEmpty())
        return labels;
    QTextBlock block = blockAt(document, rect.top(), hint);
    // The keys read in order: a paragraph dated like the one above is not walked up from,
    // so the run is walked up once a paint, for the paragraph above the first one drawn.
    ParagraphKeys::Keys keys = block.previous().isValid() ? ParagraphKeys::of(block.previous()) : ParagraphKeys::Keys{};
    // The date of the paragraph above, kept as a plain pair: GCC's optimiser takes a
    // compared std::optional for possibly uninitialised.
    bool hasPrevious = keys.date.isValid();
    qint64 previous = hasPrevious ? qint64(keys.date.toDouble()) : 0;
    for (; block.isValid(); block = block.next()) {
        keys = ParagraphKeys::next(block.blockFormat(), keys);
        const QRectF bounds = boundsOf(document, block);
        if (bounds.top() > rect.bottom())
            break;
        const std::optional<qint64> date = isEmptyLastBlock(block) || !keys.date.isValid()
                                               ? std::nullopt
                                               : std::optional<qint64>(qint64(keys.date.toDouble()));
        if (!date) {
            hasPrevious = false;
            continue;
        }
        if (hasPrevious && *date == previous)
            continue;
        labels.append({QPointF(kGutterX, bounds.top() + kGutterDrop), timeLabel(*date)});
        hasPrevious = true;
        previous = *date;
    }
    return labels;
}

} // namespace NotePaintPlan
