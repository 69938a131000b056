#pragma once

#include "cards/BlockCard.h"
#include "cards/CardFormat.h"

#include <QAbstractTextDocumentLayout>
#include <QList>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

// A card that counts its renderings, drawing the common card in between.
class CountingCard : public BlockCard
{
public:
    using BlockCard::BlockCard;

    int renders = 0;
    CardRenderContext lastContext;

protected:
    void draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const override
    {
        auto *self = const_cast<CountingCard *>(this);
        ++self->renders;
        self->lastContext = context;
        BlockCard::draw(painter, rect, context);
    }
};

// The whole document painted at `scale` on white, and where each card block's card lies
// (in points), in block order.
struct PaintedDocument
{
    QImage image;
    QList<QRectF> cardRects;

    // A point of a card's fill, above any text it draws.
    QPoint fillPoint(qsizetype card, qreal scale) const
    {
        const QRectF rect = cardRects.at(card);
        return (QPointF(rect.center().x(), rect.top() + 4) * scale).toPoint();
    }
};

inline PaintedDocument paintDocument(QTextDocument &document, qreal scale)
{
    const QSizeF size = document.documentLayout()->documentSize();
    PaintedDocument out;
    out.image = QImage((size * scale).toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    out.image.setDevicePixelRatio(scale);
    out.image.fill(Qt::white);
    QPainter painter(&out.image);
    document.documentLayout()->draw(&painter, QAbstractTextDocumentLayout::PaintContext());
    painter.end();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.length() > 1 && CardFormat::cardOf(block.begin().fragment().charFormat())) {
            const QRectF rect = document.documentLayout()->blockBoundingRect(block);
            const QTextLine line = block.layout()->lineAt(0);
            out.cardRects.append(
                QRectF(rect.left() + line.x(), rect.top() + line.y(), line.naturalTextWidth(), line.ascent()));
        }
    }
    return out;
}
