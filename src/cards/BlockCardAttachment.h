#pragma once

#include "cards/CardRenderContext.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>

// What the editor's text layout asks of every card: its rectangle in a line and its
// drawing. The render handler (CardObjectHandler) sizes and draws cards only through it.
class BlockCardAttachment
{
public:
    virtual ~BlockCardAttachment() = default;

    // The card's rectangle relative to the baseline for a line of width `lineWidth`;
    // `fallbackWidth` (the text area's width) stands in when the line has no usable width.
    virtual QRectF bounds(qreal lineWidth, qreal fallbackWidth) const = 0;

    // The card drawn at `size` points for `scale` pixels per point in `context`.
    virtual QImage renderedCard(QSizeF size, qreal scale, const CardRenderContext &context) = 0;
};
