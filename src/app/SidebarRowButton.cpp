/*
 * Draws and sizes the sidebar's flat rows. The two factory functions choose the kind by whether a
 * symbol name is passed, an empty one meaning a rail row, and every size and paint step branches
 * on that. The constructor fixes the row's font, so sizeHint, the elision in paintEvent and the
 * text drawing all measure with the same metrics. Colours come only through setColors, which
 * repaints.
 */
#include "app/SidebarRowButton.h"

#include "theme/SymbolIcon.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace {
constexpr int kSymbolWidth = 16;
constexpr int kSymbolSpacing = 10;
constexpr int kDot = 8;
constexpr int kDotSpacing = 12;
constexpr int kRailPadding = 6;
} // namespace

SidebarRowButton *SidebarRowButton::symbolRow(const QString &symbol, const QString &text, QWidget *parent)
{
    return new SidebarRowButton(symbol, text, false, parent);
}

SidebarRowButton *SidebarRowButton::railRow(const QString &text, bool bold, QWidget *parent)
{
    // The empty symbol is what isRailRow tests, so a symbol row built with an empty name is drawn
    // as a rail row too.
    return new SidebarRowButton(QString(), text, bold, parent);
}

SidebarRowButton::SidebarRowButton(const QString &symbol, const QString &text, bool bold, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_bold(bold)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    QFont rowFont = font();
    // Rail rows get 12 px text and symbol rows 13 px; the weight follows `bold`.
    rowFont.setPixelSize(m_symbol.isEmpty() ? 12 : 13);
    rowFont.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    setFont(rowFont);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void SidebarRowButton::setColors(const QColor &lead, const QColor &text)
{
    m_lead = lead;
    m_text = text;
    update();
}

int SidebarRowButton::leadWidth() const
{
    return isRailRow() ? kDot : kSymbolWidth;
}

int SidebarRowButton::spacing() const
{
    return isRailRow() ? kDotSpacing : kSymbolSpacing;
}

int SidebarRowButton::verticalPadding() const
{
    return isRailRow() ? kRailPadding : 0;
}

QSize SidebarRowButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The height is the taller of the font's line height and the mark, plus the rail row's
    // padding: a 15 px line in a rail row gives 15 + 2 × 6 = 27.
    const int content = std::max(metrics.height(), isRailRow() ? kDot : kSymbolWidth);
    return QSize(leadWidth() + spacing() + metrics.horizontalAdvance(text()), content + 2 * verticalPadding());
}

QSize SidebarRowButton::minimumSizeHint() const
{
    // Only the mark is kept as the minimum width, so a narrow sidebar can squeeze the text down to
    // an ellipsis.
    return QSize(leadWidth(), sizeHint().height());
}

void SidebarRowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal middle = height() / 2.0;
    if (isRailRow()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_lead);
        // The dot sits at the left edge, centred on the row's vertical middle.
        painter.drawEllipse(QRectF(0, middle - kDot / 2.0, kDot, kDot));
    } else {
        const QPixmap symbol = SymbolIcon::pixmap(m_symbol, kSymbolWidth, m_lead, devicePixelRatioF());
        painter.drawPixmap(QPointF(0, middle - kSymbolWidth / 2.0), symbol);
    }
    const int x = leadWidth() + spacing();
    const QRect textRect(x, 0, width() - x, height());
    painter.setPen(m_text);
    painter.setFont(font());
    // The text is cut with a trailing ellipsis to the width left after the mark and its spacing.
    const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset keeps the 1 px dotted focus frame inside the widget instead of
        // straddling its edge.
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}
