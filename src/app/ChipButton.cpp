/*
 * Draws a capsule button sized from its own font: text width plus padding, plus an optional symbol
 * and a gap. Each setter stores its value and repaints; only setSymbol and font changes also call
 * updateGeometry, because only they change sizeHint. paintEvent works the content width back out
 * of sizeHint, so symbol and text stay centred when a layout makes the button wider than its hint.
 */
#include "app/ChipButton.h"

#include "theme/SymbolIcon.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

ChipButton::ChipButton(const QString &text, QWidget *parent) : QAbstractButton(parent)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    QFont chipFont = font();
    chipFont.setPixelSize(11);
    chipFont.setWeight(QFont::Medium);
    setFont(chipFont);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ChipButton::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

void ChipButton::setFill(const QColor &fill)
{
    m_fill = fill;
    update();
}

void ChipButton::setForeground(const QColor &color)
{
    m_foreground = color;
    update();
}

void ChipButton::setOutline(const QColor &color)
{
    m_outline = color;
    update();
}

void ChipButton::setChipOpacity(qreal opacity)
{
    m_opacity = opacity;
    update();
}

int ChipButton::symbolSize() const
{
    // Zero when no symbol is set, so neither the size nor the painting makes room for one.
    return m_symbol.isEmpty() ? 0 : QFontMetrics(font()).height() - 2;
}

QSize ChipButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Example: text 40 px wide gives 40 + 16 = 56; a 12 px symbol adds 12 + 5, giving 73.
    int width = metrics.horizontalAdvance(text()) + 2 * kPaddingX;
    if (!m_symbol.isEmpty())
        width += symbolSize() + kSpacing;
    return QSize(width, metrics.height() + 2 * kPaddingY);
}

void ChipButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    // A new font changes the text's metrics and with them sizeHint, so layouts must ask again.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}

void ChipButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);

    // Inset by half the outline so the stroke stays inside the button.
    const qreal inset = kOutlineWidth / 2;
    const QRectF capsule = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Half the height rounds each end into a full semicircle.
    const qreal radius = capsule.height() / 2;
    QPainterPath path;
    path.addRoundedRect(capsule, radius, radius);
    if (m_fill.isValid())
        painter.fillPath(path, m_fill);
    if (m_outline.isValid())
        painter.strokePath(path, QPen(m_outline, kOutlineWidth));
    if (hasFocus()) {
        QPen focus(palette().color(QPalette::Highlight), 1, Qt::DotLine);
        painter.strokePath(path, focus);
    }

    const QColor foreground = m_foreground.isValid() ? m_foreground : palette().color(QPalette::ButtonText);
    const QFontMetrics metrics(font());
    // The content width is the hint less its padding; with a 100 px button and a hint of 73 that
    // is 57, so x = (100 − 57) / 2 = 21.5.
    qreal x = (width() - (sizeHint().width() - 2 * kPaddingX)) / 2.0;
    if (!m_symbol.isEmpty()) {
        const int side = symbolSize();
        const QPixmap symbol = SymbolIcon::pixmap(m_symbol, side, foreground, devicePixelRatioF());
        painter.drawPixmap(QPointF(x, (height() - side) / 2.0), symbol);
        x += side + kSpacing;
    }
    painter.setPen(foreground);
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}
