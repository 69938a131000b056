/*
 * Paints one theme card by hand, in this order: a card background whose fill and border depend on
 * selection, the name row with a check mark when selected, the palette swatches with the mode
 * label at the right, and a focus ring. The layout constants below set both the painted positions
 * and sizeHint, so changing one changes the other.
 */
#include "settings/ThemeCell.h"

#include "settings/SettingsCardBackground.h"
#include "settings/SettingsStyle.h"
#include "theme/SymbolIcon.h"

#include <QPainter>

namespace {

constexpr int kPadX = 10;
constexpr int kPadY = 9;
constexpr int kRowSpacing = 7;
constexpr int kSwatch = 11;
constexpr int kSwatchSpacing = 4;
constexpr int kNameSize = 12;
constexpr int kModeSize = 10;

int nameRowHeight()
{
    // The name row is at least 14 pixels tall, even when the font measures smaller.
    return qMax(QFontMetrics(SettingsStyle::font(kNameSize, QFont::DemiBold)).height(), kNameSize + 2);
}

int swatchRowHeight()
{
    // The swatch row is tall enough for both the mode label and an 11 pixel swatch.
    return qMax(QFontMetrics(SettingsStyle::font(kModeSize)).height(), kSwatch);
}

} // namespace

ThemeCell::ThemeCell(NarveloTheme theme, QWidget *parent) : QAbstractButton(parent), m_theme(theme)
{
    setObjectName(QStringLiteral("theme.cell.") + theme.rawValue());
    setAccessibleName(theme.displayName());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ThemeCell::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QSize ThemeCell::sizeHint() const
{
    // Example: font heights of 15 and 13 give 2·9 + 15 + 7 + 13 = 53.
    return QSize(180, 2 * kPadY + nameRowHeight() + kRowSpacing + swatchRowHeight());
}

QSize ThemeCell::minimumSizeHint() const
{
    // A minimum width of 10 lets the grid shrink cells to fit its columns while the height stays
    // fixed.
    return QSize(10, sizeHint().height());
}

void ThemeCell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = m_theme.accent();
    const QColor label = SettingsStyle::color(this, SemanticColor::label);
    // Selected: the accent at 0.1 fills the card and the accent at 0.7 draws a 1.5 wide border.
    // Otherwise the card gets the window fill and a faint 0.5 wide separator border.
    if (m_selected)
        SettingsCardBackground::paintCard(p, rect(), SettingsStyle::withAlpha(accent, 0.1),
                                          SettingsStyle::withAlpha(accent, 0.7), 1.5);
    else
        SettingsCardBackground::paintCard(p, rect(), SettingsStyle::color(this, SemanticColor::windowFill),
                                          SettingsStyle::withAlpha(SettingsStyle::color(this, SemanticColor::separator), 0.3),
                                          0.5);

    // Name row.
    const QRect nameRow(kPadX, kPadY, width() - 2 * kPadX, nameRowHeight());
    p.setFont(SettingsStyle::font(kNameSize, QFont::DemiBold));
    p.setPen(label);
    p.drawText(nameRow, Qt::AlignLeft | Qt::AlignVCenter, m_theme.displayName());
    if (m_selected) {
        const int size = kNameSize + 1;
        // The check is 13 pixels, right-aligned in the name row and centred on it vertically.
        const QRect mark(nameRow.right() - size + 1, nameRow.center().y() - size / 2, size, size);
        p.drawPixmap(mark, SymbolIcon::pixmap(QStringLiteral("checkmark.circle.fill"), size, accent,
                                              devicePixelRatioF()));
    }

    // Swatch row.
    const QRect swatchRow(kPadX, nameRow.bottom() + 1 + kRowSpacing, width() - 2 * kPadX, swatchRowHeight());
    // The 0.25 inset and 0.5 shrink keep each swatch's half-pixel outline inside its 11 pixel
    // slot.
    const qreal top = swatchRow.center().y() - kSwatch / 2.0 + 0.5;
    qreal x = swatchRow.left();
    p.setPen(QPen(SettingsStyle::withAlpha(label, 0.12), 0.5));
    for (const ThemeColor &entry : m_theme.palette()) {
        p.setBrush(entry.color());
        p.drawEllipse(QRectF(x + 0.25, top + 0.25, kSwatch - 0.5, kSwatch - 0.5));
        // Each swatch advances 15 pixels, so n swatches span 15n − 4 pixels; five span 71.
        x += kSwatch + kSwatchSpacing;
    }
    p.setFont(SettingsStyle::font(kModeSize));
    p.setPen(SettingsStyle::color(this, SemanticColor::tertiaryLabel));
    p.drawText(swatchRow, Qt::AlignRight | Qt::AlignVCenter, m_theme.modeLabel());

    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(SettingsStyle::withAlpha(SettingsStyle::accent(this), 0.6), 2));
        // The ring is inset by 1 pixel, so its 2 pixel pen stays inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }
}
