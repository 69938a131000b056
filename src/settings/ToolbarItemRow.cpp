/*
 * Builds one row of the toolbar tab on a card background: a tinted tile with the item's symbol,
 * the item's name, up and down arrows, and a mini switch. The row only reports: the arrows emit
 * moveRequested with −1 or +1, and the switch's clicks are forwarded as toggled. The state shown
 * comes back through showRow, which sets the switch, the arrows' enabled state and dimming, and
 * the tile's tint. recolor redraws the tile and arrow icons for the current palette and enabled
 * state.
 */
#include "settings/ToolbarItemRow.h"

#include "settings/SettingsStyle.h"
#include "settings/SwitchToggle.h"
#include "theme/SymbolIcon.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {

constexpr int kTile = 22;

QPixmap tilePixmap(const QString &symbol, const QColor &color, qreal dpr)
{
    // The tile is 22 logical pixels square in device pixels, e.g. 33 at ratio 1.5; the ratio is
    // set so it draws at 22.
    QPixmap tile(qRound(kTile * dpr), qRound(kTile * dpr));
    tile.setDevicePixelRatio(dpr);
    tile.fill(Qt::transparent);
    QPainter p(&tile);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, kTile, kTile), 5, 5);
    // The tile background is the tint at 0.12 alpha, under a full-strength glyph.
    p.fillPath(shape, SettingsStyle::withAlpha(color, 0.12));
    const int glyph = 13;
    // The 13 pixel glyph sits (22 − 13) / 2 = 4.5 pixels in from each edge.
    const qreal at = (kTile - glyph) / 2.0;
    p.drawPixmap(QPointF(at, at), SymbolIcon::pixmap(symbol, glyph, color, dpr));
    return tile;
}

} // namespace

ToolbarItemRow::ToolbarItemRow(InlineToolbarItem item, QWidget *parent)
    : SettingsCardBackground(parent), m_item(item)
{
    setObjectName(QStringLiteral("toolbar.row.") + item.toRaw());
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(10);

    m_tile = new QLabel(this);
    m_tile->setFixedSize(kTile, kTile);
    row->addWidget(m_tile);

    auto *name = new QLabel(title(item), this);
    name->setFont(SettingsStyle::font(12));
    row->addWidget(name);
    row->addStretch(1);
    row->addSpacing(8);

    auto *arrows = new QWidget(this);
    auto *arrowRow = new QHBoxLayout(arrows);
    arrowRow->setContentsMargins(0, 0, 0, 0);
    arrowRow->setSpacing(0);
    // The lambda captures arrows and arrowRow by reference and is used only within this
    // constructor.
    const auto makeArrow = [&](const QString &objectName, const QString &tip, int offset) {
        auto *button = new QToolButton(arrows);
        button->setObjectName(objectName);
        button->setAutoRaise(true);
        button->setToolTip(tip);
        button->setFocusPolicy(Qt::TabFocus);
        button->setFixedSize(22, 20);
        button->setIconSize(QSize(10, 10));
        // Each arrow emits its fixed offset; the row itself reorders nothing.
        connect(button, &QToolButton::clicked, this, [this, offset] { emit moveRequested(offset); });
        arrowRow->addWidget(button);
        return button;
    };
    m_up = makeArrow(QStringLiteral("toolbar.up"), QStringLiteral("上へ"), -1);
    m_down = makeArrow(QStringLiteral("toolbar.down"), QStringLiteral("下へ"), 1);
    // One effect on the container dims both arrows together without changing their enabled state.
    m_arrowOpacity = new QGraphicsOpacityEffect(arrows);
    arrows->setGraphicsEffect(m_arrowOpacity);
    row->addWidget(arrows);

    m_toggle = new SwitchToggle(SwitchToggle::Size::mini, this);
    m_toggle->setObjectName(QStringLiteral("toolbar.toggle"));
    m_toggle->setAccessibleName(title(item));
    // The switch's clicked is forwarded directly as the row's toggled signal.
    connect(m_toggle, &SwitchToggle::clicked, this, &ToolbarItemRow::toggled);
    row->addWidget(m_toggle);
    // This gives the tile and arrows their icons from the start, before any showRow.
    recolor();
}

QString ToolbarItemRow::title(InlineToolbarItem item)
{
    switch (item.value()) {
    case InlineToolbarItem::bold:
        return QStringLiteral("太字");
    case InlineToolbarItem::italic:
        return QStringLiteral("斜体");
    case InlineToolbarItem::code:
        return QStringLiteral("コード");
    }
    // An item outside the three cases gives an empty title.
    return QString();
}

QString ToolbarItemRow::symbol(InlineToolbarItem item)
{
    switch (item.value()) {
    case InlineToolbarItem::bold:
        return QStringLiteral("bold");
    case InlineToolbarItem::italic:
        return QStringLiteral("italic");
    case InlineToolbarItem::code:
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    }
    // An item outside the three cases gives an empty name, which SymbolIcon draws as its fallback
    // dot.
    return QString();
}

void ToolbarItemRow::showRow(const ToolbarItemsLogic::Row &row)
{
    m_enabled = row.enabled;
    // showState emits nothing, so showing a stored row never feeds back as a toggle.
    m_toggle->showState(row.enabled);
    m_up->setEnabled(row.canMoveUp);
    m_down->setEnabled(row.canMoveDown);
    // A disabled item keeps its arrows usable but dims them to 0.4.
    m_arrowOpacity->setOpacity(row.enabled ? 1.0 : 0.4);
    // This is needed because the tile tint depends on m_enabled.
    recolor();
}

qreal ToolbarItemRow::arrowOpacity() const
{
    return m_arrowOpacity->opacity();
}

void ToolbarItemRow::changeEvent(QEvent *event)
{
    SettingsCardBackground::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        recolor();
}

void ToolbarItemRow::recolor()
{
    const qreal dpr = devicePixelRatioF();
    // The tint is the accent for an enabled item and the secondary label grey otherwise.
    const QColor tint = m_enabled ? SettingsStyle::accent(this) : SettingsStyle::color(this, SemanticColor::secondaryLabel);
    m_tile->setPixmap(tilePixmap(symbol(m_item), tint, dpr));
    // The disabled look is drawn, not left to the style: its generated grey reads as enabled
    // on a dark window.
    const QColor arrow = SettingsStyle::color(this, SemanticColor::label);
    const QColor disabled = SettingsStyle::color(this, SemanticColor::tertiaryLabel);
    // Both arrows are rebuilt at 10 pixels, matching the buttons' icon size, so a palette change
    // reaches them too.
    m_up->setIcon(SymbolIcon::icon(QStringLiteral("chevron.up"), 10, arrow, disabled, dpr));
    m_down->setIcon(SymbolIcon::icon(QStringLiteral("chevron.down"), 10, arrow, disabled, dpr));
}
