#pragma once

#include "theme/ColorScheme.h"
#include "theme/SystemColors.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QTextLayout>

// Fonts and text drawing of the card renderers. Sizes are in card points: a font of size
// 14 is 14 points (device-independent pixels) high in the card bitmap, measured and drawn
// at the same DPI so that a card's height and its drawing agree.
namespace CardText {

// The general system font at `size` points.
QFont font(qreal size, QFont::Weight weight = QFont::Normal);
// The fixed-pitch system font at `size` points.
QFont monoFont(qreal size, QFont::Weight weight = QFont::Normal);

// `text` on one line with its top-left corner at `topLeft`.
void drawAt(QPainter &painter, const QPointF &topLeft, const QString &text, const QFont &font, const QColor &color);
// `text` on one line inside `rect` (top left), cut with "…" at the tail to fit its width.
void drawElided(QPainter &painter, const QRectF &rect, const QString &text, const QFont &font, const QColor &color);
// `text` wrapped at word boundaries inside `rect` from its top left; what does not fit is
// cut off at the rectangle's edges.
void drawWrapped(QPainter &painter, const QRectF &rect, const QString &text, const QFont &font, const QColor &color);
// The width of `text` as one line.
qreal width(const QString &text, const QFont &font);

// Styled text laid out by character wrapping, as code and toggle bodies are shown.
struct Styled
{
    QString text; // lines joined by "\n"
    QList<QTextLayout::FormatRange> formats;
    QFont baseFont;
    qreal lineSpacing = 0; // extra space between lines

    void append(const QString &part, const QTextCharFormat &format);
};

// The height of `styled` laid out at `width` with unlimited height (lines of each font's
// height with leading, `lineSpacing` between them), not yet rounded.
qreal layoutHeight(const Styled &styled, qreal width);
// Draws `styled` laid out at `rect`'s width from its top-left corner, clipped to `rect`.
void drawStyled(QPainter &painter, const QRectF &rect, const Styled &styled);

} // namespace CardText
