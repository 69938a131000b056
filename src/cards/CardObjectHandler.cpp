/*
 * Lets the editor's text layout measure and draw card characters. install registers one handler
 * per document for the card object type. intrinsicSize derives a card's size from the width of its
 * line, and drawObject asks the card for a bitmap at the painter's pixel scale and paints it.
 */
#include "cards/CardObjectHandler.h"

#include "cards/AttachmentRenderer.h"
#include "cards/CardFormat.h"
#include "cards/CardGeometry.h"
#include "cards/CardRenderCache.h"

#include <QAbstractTextDocumentLayout>
#include <QPaintDevice>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>

CardObjectHandler::CardObjectHandler(NarveloTheme theme, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_theme(theme)
    , m_clock(clock)
{
    CardFormat::registerTypes();
}

CardObjectHandler *CardObjectHandler::install(QTextDocument &document, NarveloTheme theme, const Clock &clock)
{
    auto *handler = new CardObjectHandler(theme, clock, &document);
    // Parented to the document, the handler lives as long as the document; the layout calls it for
    // every character of the card object type.
    document.documentLayout()->registerHandler(CardFormat::kCardObjectType, handler);
    return handler;
}

CardRenderContext CardObjectHandler::context() const
{
    // The local date is read from the clock on every call, so each draw uses the current day.
    return CardRenderContext::forTheme(m_theme, m_clock.now().toLocalTime().date());
}

qreal CardObjectHandler::containerWidth(const QTextDocument &document)
{
    const qreal width = document.textWidth();
    // A negative text width means the document has no set width; 0 tells callers there is none.
    if (width < 0)
        return 0;
    // The root frame's side margins (the document margin unless set apart), border and
    // padding, as the layout takes them off the text width.
    const QTextFrameFormat frame = document.rootFrame()->frameFormat();
    // Example: a width of 600 with side margins of 4 and no border or padding gives 592.
    return std::max<qreal>(0, width - frame.leftMargin() - frame.rightMargin()
                                  - 2 * (frame.border() + frame.padding()));
}

qreal CardObjectHandler::lineWidth(const QTextDocument &document, int position)
{
    const qreal container = containerWidth(document);
    if (container <= 0)
        return 0;
    const QTextBlockFormat format = document.findBlock(position).blockFormat();
    // Example: a 592 container and a block at indent 2 with an indent width of 40 give 512; never
    // below 0.
    return std::max<qreal>(0, container - format.leftMargin() - format.rightMargin() - format.textIndent()
                                  - format.indent() * document.indentWidth());
}

qreal CardObjectHandler::scaleOf(const QPainter *painter)
{
    if (painter && painter->device()) {
        const qreal ratio = painter->device()->devicePixelRatioF();
        if (ratio > 0)
            return ratio;
    }
    // Without a painter, or without a device reporting a positive ratio, cards render at twice
    // their size.
    return 2.0;
}

QSizeF CardObjectHandler::intrinsicSize(QTextDocument *document, int position, const QTextFormat &format)
{
    const BlockCardPtr card = CardFormat::cardOf(format);
    if (!card || !document)
        return CardGeometry::kDefaultObjectSize;
    // The container width goes with the line width as the card's fallback for a line with no
    // width.
    return card->bounds(lineWidth(*document, position), containerWidth(*document)).size();
}

void CardObjectHandler::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int,
                                   const QTextFormat &format)
{
    const BlockCardPtr card = CardFormat::cardOf(format);
    if (!card || !painter)
        return;
    // The scale also sizes the view cache: an 800 by 600 widget at scale 2 fits it to 1600 by
    // 1200.
    const qreal scale = scaleOf(painter);
    // The bitmaps kept for cards follow the size of the view they are drawn on.
    if (const QPaintDevice *device = painter->device(); device && device->devType() == QInternal::Widget)
        CardRenderCache::fitToView(QSize(qRound(device->width() * scale), qRound(device->height() * scale)));
    const QRectF target = AttachmentRenderer::pixelAligned(rect, scale);
    const QImage image = card->renderedCard(target.size(), scale, context());
    if (!image.isNull())
        painter->drawImage(target, image);
}
