/*
 * Provides a horizontal bar of checkable tab buttons, each an 18 pixel symbol above a title, and
 * tracks which one is current. addTab connects each button's click to setCurrentIndex with the
 * button's position. A tab added while none is current becomes current. setCurrentIndex checks
 * only the chosen button and emits currentChanged only when the index actually changes.
 */
#include "settings/SettingsTabBar.h"

#include "settings/SettingsStyle.h"
#include "theme/SymbolIcon.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kSymbol = 18;

} // namespace

SettingsTabButton::SettingsTabButton(const QString &title, const QString &symbol, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setText(title);
    setAccessibleName(title);
    setCheckable(true);
    setFont(SettingsStyle::font(11));
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SettingsTabButton::sizeHint() const
{
    // Width is the title plus 8 on each side. Height stacks 6 above, the 18 pixel symbol, a 3
    // pixel gap, one text line and 5 below; the paint code uses the same offsets.
    return QSize(fontMetrics().horizontalAdvance(text()) + 16, 6 + kSymbol + 3 + fontMetrics().height() + 5);
}

QSize SettingsTabButton::minimumSizeHint() const
{
    // The minimum equals the hint, so an Expanding button is never squeezed below its title and
    // symbol.
    return sizeHint();
}

void SettingsTabButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool current = isChecked();
    if (current) {
        QPainterPath shape;
        // Inset 2 pixels at the sides to leave a gap to the neighbouring buttons, and half a pixel
        // vertically so the hairline stays inside.
        shape.addRoundedRect(QRectF(rect()).adjusted(2, 0.5, -2, -0.5), 6, 6);
        p.fillPath(shape, SettingsStyle::color(this, SemanticColor::windowFill));
        p.setPen(QPen(SettingsStyle::withAlpha(SettingsStyle::color(this, SemanticColor::separator), 0.8), 0.5));
        p.drawPath(shape);
    }
    const QColor symbolColor = current ? SettingsStyle::accent(this)
                                       : SettingsStyle::color(this, SemanticColor::secondaryLabel);
    const QRect symbolRect((width() - kSymbol) / 2, 6, kSymbol, kSymbol);
    p.drawPixmap(symbolRect, SymbolIcon::pixmap(m_symbol, kSymbol, symbolColor, devicePixelRatioF()));
    p.setPen(SettingsStyle::color(this, current ? SemanticColor::label : SemanticColor::secondaryLabel));
    p.setFont(font());
    p.drawText(QRect(0, symbolRect.bottom() + 4, width(), fontMetrics().height()), Qt::AlignHCenter | Qt::AlignTop,
               text());
    if (hasFocus()) {
        p.setPen(QPen(SettingsStyle::withAlpha(SettingsStyle::accent(this), 0.6), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(3, 1.5, -3, -1.5), 6, 6);
    }
}

SettingsTabBar::SettingsTabBar(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(2);
}

void SettingsTabBar::addTab(const QString &title, const QString &symbol)
{
    auto *button = new SettingsTabButton(title, symbol, this);
    // The index is taken before the button is appended, so it equals the button's position in
    // m_buttons.
    const int index = count();
    button->setObjectName(QStringLiteral("settings.tab.%1").arg(index));
    connect(button, &QAbstractButton::clicked, this, [this, index] { setCurrentIndex(index); });
    m_buttons << button;
    layout()->addWidget(button);
    // While no tab is current, the tab just added becomes current and currentChanged fires.
    if (m_current < 0)
        setCurrentIndex(index);
}

void SettingsTabBar::setCurrentIndex(int index)
{
    // An out-of-range index is ignored, leaving the current tab and the checks untouched.
    if (index < 0 || index >= count())
        return;
    // The checks are restored before the early return. Clicking the current checkable button
    // toggles it off, and this step checks it again.
    for (int i = 0; i < count(); ++i)
        m_buttons[i]->setChecked(i == index);
    if (index == m_current)
        return;
    m_current = index;
    emit currentChanged(index);
}

QString SettingsTabBar::tabTitle(int index) const
{
    // An out-of-range index gives an empty string.
    return index >= 0 && index < count() ? m_buttons[index]->text() : QString();
}
