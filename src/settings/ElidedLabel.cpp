/*
 * Shows a single line of secondary-colored plain text that is shortened in the middle to fit its
 * width, with the whole text kept as the tooltip. The text is re-shortened on resize and font
 * change, and recolored on palette change.
 */
#include "settings/ElidedLabel.h"

#include "settings/SettingsStyle.h"

#include <QEvent>
#include <QFontMetrics>

#include <cmath>

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    recolor();
}

void ElidedLabel::setFullText(const QString &text)
{
    m_full = text;
    setToolTip(text);
    elide();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // The minimum is three ellipsis widths, so the label can shrink far below its text yet still
    // show something.
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().height());
}

QSize ElidedLabel::sizeHint() const
{
    // The text's width is fractional: rounded down, a row with room to spare would still
    // shorten it by its last pixel.
    const QMargins margins = contentsMargins();
    // For example, a text 100.3 pixels wide rounds up to 101, and the extra pixel gives 102 before
    // margins.
    const int width = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_full))) + 1;
    return QSize(width + margins.left() + margins.right(), fontMetrics().height() + margins.top() + margins.bottom());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        elide();
    else if (event->type() == QEvent::PaletteChange)
        recolor();
}

void ElidedLabel::recolor()
{
    SettingsStyle::setTextColor(this, SettingsStyle::color(this, SemanticColor::secondaryLabel));
}

void ElidedLabel::elide()
{
    const QFontMetricsF metrics(font());
    // This clamps to zero for a collapsed label. A text that fits is set whole, so it is not cut
    // by a sub-pixel rounding.
    const qreal width = qMax(0, contentsRect().width());
    setText(metrics.horizontalAdvance(m_full) <= width ? m_full : metrics.elidedText(m_full, Qt::ElideMiddle, width));
}
