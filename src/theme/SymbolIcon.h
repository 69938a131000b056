#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The interface's small symbols ("magnifyingglass", "chevron.up", …) as icons of the
// freedesktop icon theme, drawn in one colour so they follow the theme like text does.
// Where neither the desktop's icon theme nor Adwaita has a fitting icon, a simple drawn
// shape stands in.
namespace SymbolIcon {

// The freedesktop icon name that stands for `symbol`; empty for a symbol we do not map.
QString themeIconName(const QString &symbol);

// The icon of that name in the desktop's icon theme, with Adwaita behind it; null when
// neither has it.
QIcon themeIcon(const QString &freedesktopName);

// A symbolic icon `pixels` device pixels square, its shape kept and its colour `color`.
QPixmap tinted(const QIcon &icon, int pixels, const QColor &color);

// `symbol` drawn `pixelSize` pixels square in `color`, sharp on a screen of
// `devicePixelRatio`.
QPixmap pixmap(const QString &symbol, int pixelSize, const QColor &color, qreal devicePixelRatio = 1.0);

// A button icon: `color` while enabled, `disabledColor` while disabled.
QIcon icon(const QString &symbol, int pixelSize, const QColor &color, const QColor &disabledColor,
           qreal devicePixelRatio = 1.0);

} // namespace SymbolIcon
