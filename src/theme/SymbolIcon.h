#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The interface's small symbols, by the names the views use ("magnifyingglass",
// "chevron.up", "folder", …), as icons of the freedesktop icon theme drawn in one colour,
// so they follow the theme like text does. A symbol no theme icon fits is drawn here; an
// unknown name gives a small dot, never an empty picture.
namespace SymbolIcon {

// The freedesktop icon name used for `symbol`; empty when the symbol is always drawn.
QString themeIconName(const QString &symbol);

// The icon of that freedesktop name in the desktop's icon theme, with Adwaita behind it;
// null when neither has it.
QIcon themeIcon(const QString &freedesktopName);

// A symbolic icon `pixels` device pixels square, its shape kept and its colour `color`.
QPixmap tinted(const QIcon &icon, int pixels, const QColor &color);

// `symbol` in `color`, `pixels` logical pixels square, sharp on a screen of
// `devicePixelRatio`.
QPixmap pixmap(const QString &symbol, int pixels, const QColor &color, qreal devicePixelRatio = 1.0);

// A button icon in `color`.
QIcon icon(const QString &symbol, int pixels, const QColor &color, qreal devicePixelRatio = 1.0);
// A button icon: `color` while enabled, `disabledColor` while disabled.
QIcon icon(const QString &symbol, int pixels, const QColor &color, const QColor &disabledColor,
           qreal devicePixelRatio);

} // namespace SymbolIcon
