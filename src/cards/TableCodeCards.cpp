/*
 * Sizes and paints two block cards: a table as a grid of equal-width cells, and a code block as
 * monospaced text in a frame. Each card's height and draw overrides pass its model to a free
 * renderer namespace, and render can also rasterize a table model straight into an image. The code
 * card measures and paints whatever shownCode returns, so an open editor's text decides the card's
 * height while the card's own model stays as it was.
 */
#include "cards/TableCodeCards.h"

#include "cards/AttachmentRenderer.h"
#include "theme/SystemColors.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>

// ---- table ----

TableAttachment::TableAttachment(TableModel model, std::optional<QString> source)
    : BlockCard(MdCard(std::move(model)), std::move(source))
{
}

qreal TableAttachment::height(qreal) const
{
    // An empty table keeps one row, so it is 39 high. Three rows give 3 × 38 + 1 = 115, and the
    // extra pixel holds the bottom grid line.
    return qreal(std::max<qsizetype>(table().rows.size(), 1)) * kRowHeight + 1;
}

void TableAttachment::draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const
{
    TableRenderer::draw(painter, rect, table(), kRowHeight, context);
}

namespace TableRenderer {

void draw(QPainter &painter, const QRectF &rect, const TableModel &model, qreal rowHeight,
          const CardRenderContext &context)
{
    const qsizetype rows = std::max<qsizetype>(model.rows.size(), 1);
    // Columns are counted from the first row only. Cells beyond that count in longer rows are
    // skipped by the inner loop, and a table with no rows still gets one empty cell.
    const qsizetype columns = std::max<qsizetype>(model.rows.isEmpty() ? 0 : model.rows.first().size(), 1);
    const qreal columnWidth = rect.width() / qreal(columns);

    painter.fillRect(rect, SystemColors::color(SemanticColor::secondaryFill, context.appearance));

    // The grid is laid out from (0, 0) rather than from rect's corner, so the painter's origin is
    // expected at the card's top-left.
    QPainterPath grid;
    for (qsizetype i = 0; i <= rows; ++i) {
        // The clamp keeps the closing line inside the rect: at a height of 115 the last line falls
        // at 114, which is below 114.5. The same clamp pulls the last vertical line in from the
        // right edge.
        const qreal y = std::min(qreal(i) * rowHeight, rect.height() - 0.5);
        grid.moveTo(0, y);
        grid.lineTo(rect.width(), y);
    }
    for (qsizetype j = 0; j <= columns; ++j) {
        const qreal x = std::min(qreal(j) * columnWidth, rect.width() - 0.5);
        grid.moveTo(x, 0);
        grid.lineTo(x, rect.height());
    }
    painter.save();
    painter.setPen(QPen(SystemColors::color(SemanticColor::separator, context.appearance), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(grid);
    painter.restore();

    const QColor ink = SystemColors::color(SemanticColor::label, context.appearance);
    const QFont header = CardText::font(14, QFont::DemiBold);
    const QFont body = CardText::font(14);
    for (qsizetype r = 0; r < model.rows.size(); ++r) {
        const QStringList &cells = model.rows.at(r);
        for (qsizetype c = 0; c < cells.size() && c < columns; ++c) {
            // Each cell's text is inset 7 on each side, sits 18 high and starts 10 below its row's
            // top. Row 0 takes the semibold font.
            const QRectF cell(qreal(c) * columnWidth + 7, qreal(r) * rowHeight + 10, columnWidth - 14, 18);
            CardText::drawElided(painter, cell, cells.at(c), r == 0 ? header : body, ink);
        }
    }
}

QImage render(const TableModel &model, QSizeF size, qreal scale, qreal rowHeight, const CardRenderContext &context)
{
    return AttachmentRenderer::rasterize(size, scale, [&](QPainter &painter, const QRectF &rect) {
        draw(painter, rect, model, rowHeight, context);
    });
}

} // namespace TableRenderer

// ---- code ----

CodeAttachment::CodeAttachment(CodeModel model, std::optional<QString> source)
    : BlockCard(MdCard(std::move(model)), std::move(source))
{
}

qreal CodeAttachment::height(qreal cardWidth) const
{
    // A card 300 wide gives a text width of 272. An empty code block measures 0, so the card is
    // max(0, 21) + 24 = 45.
    const qreal textWidth = std::max<qreal>(cardWidth - 2 * kHorizontalPadding, 1);
    return std::max(CodeRenderer::wrappedTextHeight(shownCode().text, textWidth), kLineHeight) + 2 * kVerticalPadding;
}

void CodeAttachment::draw(QPainter &painter, const QRectF &rect, const CardRenderContext &context) const
{
    CodeRenderer::draw(painter, rect, shownCode(), !hidesTextUnderEditor(), context);
}

namespace CodeRenderer {

CardText::Styled textAttributes(const QString &text, ColorScheme appearance)
{
    CardText::Styled styled;
    styled.baseFont = CardText::monoFont(14.5);
    QTextCharFormat format;
    format.setFont(styled.baseFont);
    format.setForeground(SystemColors::color(SemanticColor::label, appearance));
    styled.append(text, format);
    return styled;
}

qreal wrappedTextHeight(const QString &text, qreal width)
{
    if (width <= 1 || text.isEmpty())
        return 0;
    // The light scheme is passed because the appearance only changes the foreground colour in
    // textAttributes, not the font or the text.
    return std::ceil(CardText::layoutHeight(textAttributes(text, ColorScheme::light), width));
}

void draw(QPainter &painter, const QRectF &rect, const CodeModel &model, bool drawsText, const CardRenderContext &context)
{
    AttachmentRenderer::drawCardFrame(painter, rect, context.appearance);
    if (!drawsText)
        return;
    // The text rect is offset from (0, 0), as the grid is, and shrinks to zero width or height
    // when the card is smaller than its padding.
    const QRectF textRect(CodeAttachment::kHorizontalPadding, CodeAttachment::kVerticalPadding,
                          std::max<qreal>(rect.width() - 2 * CodeAttachment::kHorizontalPadding, 0),
                          std::max<qreal>(rect.height() - 2 * CodeAttachment::kVerticalPadding, 0));
    CardText::drawStyled(painter, textRect, textAttributes(model.text, context.appearance));
}

} // namespace CodeRenderer
