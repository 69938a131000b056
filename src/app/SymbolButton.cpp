/*
 * A fixed-size clickable symbol. sizeHint reserves the symbol plus a margin on each side.
 * paintEvent asks SymbolIcon for a pixmap at the widget's device pixel ratio, centres it, darkens
 * it while pressed and outlines keyboard focus with a dotted highlight. Each setter repaints at
 * once.
 */
#include "app/SymbolButton.h"

#include "theme/SymbolIcon.h"

#include <QPainter>

namespace {
// Room around the symbol, so the hit area is a little larger than the drawing.
constexpr int kMargin = 2;
} // namespace

SymbolButton::SymbolButton(const QString &symbol, int symbolSize, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_size(symbolSize)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolButton::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    update();
}

void SymbolButton::setColor(const QColor &color)
{
    m_color = color;
    update();
}

QSize SymbolButton::sizeHint() const
{
    // For a symbol size of 16, the hint is 20 by 20.
    return QSize(m_size + 2 * kMargin, m_size + 2 * kMargin);
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A default-constructed colour is invalid, so the symbol then follows the palette's button
    // text colour.
    const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::ButtonText);
    const QPixmap symbol = SymbolIcon::pixmap(m_symbol, m_size, isDown() ? color.darker(130) : color,
                                              devicePixelRatioF());
    painter.drawPixmap(QPointF((width() - m_size) / 2.0, (height() - m_size) / 2.0), symbol);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        // The half-pixel inset keeps the one-pixel dotted pen inside the widget's edge.
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}
