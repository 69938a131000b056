/*
 * Makes the card renderers' fonts and draws their text. Fonts are the system general or fixed
 * font, sized from card pixels to points through the layout DPI. One-line helpers place the
 * baseline at the top plus the ascent; wrapped and styled text is clipped to its rectangle, and an
 * empty rectangle draws nothing. Styled text is built with `append`, and one routine lays it out
 * both for `layoutHeight` and for `drawStyled`, so the measured height and the drawing agree.
 */
#include "cards/CardText.h"

#include "theme/NoteStyle.h"

#include <QFontDatabase>

#include <cmath>

namespace CardText {

namespace {

// Qt converts point sizes with the layout DPI; card sizes are in device-independent
// pixels, so each size is converted back once here.
qreal toPointSize(qreal size)
{
    // Read once, on the first call; a later change of the layout DPI does not reach fonts made
    // afterwards. At 96 DPI, size 14 becomes 10.5 points.
    static const qreal dpi = NoteStyle::layoutDpi();
    return size * 72.0 / dpi;
}

QFont sized(QFont font, qreal size, QFont::Weight weight)
{
    font.setPointSizeF(toPointSize(size));
    font.setWeight(weight);
    // Set every time, so each font starts upright and unstruck whatever the system font carries.
    font.setItalic(false);
    font.setStrikeOut(false);
    return font;
}

// Lays `styled` out in `layout` at `width`; returns the height.
qreal layOut(QTextLayout &layout, const Styled &styled, qreal width)
{
    QString text = styled.text;
    // One character for one, so the format ranges still line up, and the lines break inside one
    // layout.
    text.replace(u'\n', QChar::LineSeparator);
    layout.setText(text);
    layout.setFont(styled.baseFont);
    layout.setFormats(styled.formats);
    QTextOption option;
    // Breaks inside words too, so a long code token wraps rather than overflowing.
    option.setWrapMode(QTextOption::WrapAnywhere);
    option.setAlignment(Qt::AlignLeft);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    qreal y = 0;
    bool first = true;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Each line's height then includes the font's leading.
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        if (!first)
            y += styled.lineSpacing;
        first = false;
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

} // namespace

QFont font(qreal size, QFont::Weight weight)
{
    return sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), size, weight);
}

QFont monoFont(qreal size, QFont::Weight weight)
{
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), size, weight);
}

qreal width(const QString &text, const QFont &font)
{
    return QFontMetricsF(font).horizontalAdvance(text);
}

void drawAt(QPainter &painter, const QPointF &topLeft, const QString &text, const QFont &font, const QColor &color)
{
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    // `drawText` at a point takes the baseline, hence the ascent.
    painter.drawText(QPointF(topLeft.x(), topLeft.y() + metrics.ascent()), text);
    painter.restore();
}

void drawElided(QPainter &painter, const QRectF &rect, const QString &text, const QFont &font, const QColor &color)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    // Intersects with the caller's clip rather than replacing it; `restore` undoes both.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.drawText(QPointF(rect.left(), rect.top() + metrics.ascent()),
                     metrics.elidedText(text, Qt::ElideRight, rect.width()));
    painter.restore();
}

void drawWrapped(QPainter &painter, const QRectF &rect, const QString &text, const QFont &font, const QColor &color)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    painter.restore();
}

void Styled::append(const QString &part, const QTextCharFormat &format)
{
    if (part.isEmpty())
        return;
    QTextLayout::FormatRange range;
    // The range starts at the text's length before the part goes in, so ranges follow one another;
    // an empty part adds no range.
    range.start = int(text.size());
    range.length = int(part.size());
    range.format = format;
    text += part;
    formats.append(range);
}

qreal layoutHeight(const Styled &styled, qreal width)
{
    QTextLayout layout;
    return layOut(layout, styled, width);
}

void drawStyled(QPainter &painter, const QRectF &rect, const Styled &styled)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    QTextLayout layout;
    layOut(layout, styled, rect.width());
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    // Line positions are relative to the layout, so drawing at the top-left places the first line
    // there.
    layout.draw(&painter, rect.topLeft());
    painter.restore();
}

} // namespace CardText
