#include "editor/TextHitTest.h"

#include "cards/CardFormat.h"
#include "editor/NotePaintPlan.h"
#include "markdown/MdDoc.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextObjectInterface>

namespace TextHitTest {

int charIndexAt(const QTextDocument &document, QPointF point)
{
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    if (!layout)
        return -1;
    // FuzzyHit returns the nearest cursor boundary even for points outside any text.
    const int position = layout->hitTest(point, Qt::FuzzyHit);
    if (position < 0)
        return -1;
    const QTextBlock block = document.findBlock(position);
    const QTextLayout *textLayout = block.isValid() ? block.layout() : nullptr;
    // Without a block layout or a line, the raw boundary is returned as it is.
    if (!textLayout)
        return position;
    const int relative = position - block.position();
    const QTextLine line = textLayout->lineForTextPosition(relative);
    if (!line.isValid())
        return position;
    const int lineStart = line.textStart();
    const int lineEnd = lineStart + line.textLength();
    const qreal x = textLayout->position().x() + line.cursorToX(relative);
    // Example: a line "abc" starts at 0. A point just left of boundary 2 gives 1 ('b'). A point
    // past the line's end hits boundary 3, which equals lineEnd, and gives 2 ('c'). A boundary at
    // the line's start is kept as it is.
    if (relative > lineStart && (point.x() < x || relative == lineEnd))
        return position - 1;
    return position;
}

bool isInText(const QTextDocument &document, int index)
{
    // characterCount() includes the document's final paragraph separator, so the last valid index
    // is characterCount() - 2.
    return index >= 0 && index < document.characterCount() - 1;
}

BlockCardPtr cardAt(const QTextDocument &document, int index)
{
    // The cheap character test comes first; only object characters have their block's fragments
    // scanned.
    if (!isInText(document, index) || document.characterAt(index) != QChar(kCardCharacter))
        return nullptr;
    const QTextBlock block = document.findBlock(index);
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.isValid() && fragment.contains(index))
            return CardFormat::cardOf(fragment.charFormat());
    }
    return nullptr;
}

QRectF cardRect(QTextDocument &document, int position)
{
    const QTextBlock block = document.findBlock(position);
    if (!block.isValid())
        return {};
    // Placed first: the note's layout keeps no lines of a block it only measured.
    if (QAbstractTextDocumentLayout *layout = document.documentLayout())
        layout->blockBoundingRect(block);
    const QTextLayout *textLayout = block.layout();
    if (!textLayout)
        return {};
    const int relative = position - block.position();
    const QTextLine line = textLayout->lineForTextPosition(relative);
    if (!line.isValid())
        return {};
    const QPointF origin = textLayout->position();
    const qreal left = origin.x() + line.cursorToX(relative);
    // This is the fallback size: the card character's horizontal advance and the line's ascent.
    QSizeF size(origin.x() + line.cursorToX(relative + 1) - left, line.ascent());
    QTextObjectInterface *handler = document.documentLayout()->handlerForObject(CardFormat::kCardObjectType);
    if (handler) {
        // A cursor placed after the card returns, through charFormat(), the format of the
        // character before it, which is the card's own.
        QTextCursor cursor(&document);
        cursor.setPosition(position + 1);
        size = handler->intrinsicSize(&document, position, cursor.charFormat());
    }
    // The baseline is the block's origin plus the line's top plus its ascent; the card's bottom
    // sits on it.
    const qreal baseline = origin.y() + line.y() + line.ascent();
    return QRectF(left, baseline - size.height(), size.width(), size.height());
}

std::optional<int> todoBoxAt(const QTextDocument &document, int index)
{
    if (!isInText(document, index))
        return std::nullopt;
    const QTextBlock block = document.findBlock(index);
    const std::optional<BlockKind> kind = NotePaintPlan::paragraphKind(block);
    if (kind != BlockKind::checkbox && kind != BlockKind::checkboxChecked)
        return std::nullopt;
    // Example: a block at 100 with its first tab at offset 1. Indexes 100 and 101 hit the box; 102
    // does not.
    const qsizetype tab = block.text().indexOf(u'\t');
    if (tab < 0 || index - block.position() > tab)
        return std::nullopt;
    return block.position();
}

QRectF tearLineDateZone(const QRectF &cardRect)
{
    // The strip is not clipped, so a card narrower than 120 px gives a strip that reaches left of
    // the card.
    return QRectF(cardRect.right() - kTearLineDateZoneWidth, cardRect.top(), kTearLineDateZoneWidth,
                  cardRect.height());
}

} // namespace TextHitTest
