/*
 * Draws one tag as a capsule-shaped button and sizes the button from the tag's text. The
 * constructor fixes the tag's fill colour, the label colour and an 11 px medium font. sizeHint and
 * minimumSizeHint measure the text in that font. paintEvent lays the same measurements out across
 * whatever width the layout grants: it shortens the text when the width falls short and puts the
 * cross right after the text actually shown, not after the full tag.
 */
#include "blocks/TagChip.h"

#include "theme/SymbolIcon.h"
#include "theme/SystemColors.h"
#include "theme/TagColor.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

TagChip::TagChip(const QString &tag, bool removable, ColorScheme scheme, QWidget *parent)
    : QAbstractButton(parent),
      m_removable(removable),
      m_fill(TagColor::background(tag, scheme)),
      m_foreground(SystemColors::color(SemanticColor::label, scheme))
{
    setText(tag);
    setCursor(Qt::PointingHandCursor);
    // Tab focus only: a mouse click does not give the chip focus, so the dotted focus ring in
    // paintEvent appears only when the user tabs to the chip.
    setFocusPolicy(Qt::TabFocus);
    QFont chipFont = font();
    chipFont.setPixelSize(11);
    chipFont.setWeight(QFont::Medium);
    setFont(chipFont);
    // With a fixed policy the layout gives the chip exactly its size hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

int TagChip::textWidth() const
{
    // The exact advance rounded up: a rounded-down width would cut the last letter off.
    return int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
}

QSize TagChip::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Worked example: a text 40 wide gives 40 + 16 = 56, and a removable chip adds 3 + 8 for 67.
    int width = textWidth() + 2 * kPaddingX;
    if (m_removable)
        width += kSpacing + kCrossSize;
    return {width, metrics.height() + 2 * kPaddingY};
}

QSize TagChip::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    // The least width keeps room for one ellipsis plus the padding and the cross.
    const int least = metrics.horizontalAdvance(QStringLiteral("…")) + 2 * kPaddingX
                      + (m_removable ? kSpacing + kCrossSize : 0);
    // Capped by the full width, so a tag narrower than an ellipsis never asks for more than its
    // natural size.
    return {std::min(least, sizeHint().width()), sizeHint().height()};
}

void TagChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule(rect());
    QPainterPath path;
    // A radius of half the height turns both ends into full semicircles.
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.fillPath(path, m_fill);
    if (hasFocus())
        painter.strokePath(path, QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));

    const int crossRoom = m_removable ? kSpacing + kCrossSize : 0;
    // Clamped at 0 so a chip squeezed below its padding still elides instead of passing a negative
    // width.
    const int room = std::max(0, width() - 2 * kPaddingX - crossRoom);
    // Example: a removable chip 50 wide leaves 50 - 16 - 11 = 23 for text, so a 40-wide tag is
    // elided to fit 23.
    const QString shown = room >= textWidth() ? text() : QFontMetrics(font()).elidedText(text(), Qt::ElideRight, room);
    // The cross is placed from this width, so it sits right after the shortened text and not past
    // the chip's edge.
    const int shownWidth = std::min(room, int(std::ceil(QFontMetricsF(font()).horizontalAdvance(shown))));
    painter.setPen(m_foreground);
    painter.setFont(font());
    painter.drawText(QRectF(kPaddingX, 0, shownWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (m_removable) {
        const QPixmap cross = SymbolIcon::pixmap(u"xmark", kCrossSize, m_foreground, devicePixelRatioF());
        const qreal x = kPaddingX + shownWidth + kSpacing;
        painter.drawPixmap(QPointF(x, (height() - kCrossSize) / 2.0), cross);
    }
}
