#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringView>

// The interface's small symbols, by the names the views use ("magnifyingglass",
// "chevron.up", "folder", "gearshape", …), as icons of the freedesktop icon theme drawn in
// one colour, so they follow the theme like text does. The desktop's icon theme is asked
// first, Adwaita behind it; a symbol no theme icon fits is drawn here. Pixmaps are kept for
// the next paint.
namespace SymbolIcon {

// The freedesktop icon name used for `symbol`; empty when the symbol is always drawn and
// for a name the set does not know.
QString themeIconName(QStringView symbol);

// The icon of that freedesktop name in the desktop's icon theme, with Adwaita behind it;
// null when neither has it.
QIcon themeIcon(const QString &freedesktopName);

// A symbolic icon `pixels` device pixels square, its shape kept and its colour `color`.
QPixmap tinted(const QIcon &icon, int pixels, const QColor &color);

// `symbol` in `color`, `pixels` logical pixels square, sharp on a screen of
// `devicePixelRatio`. An unknown name gives a null pixmap.
QPixmap pixmap(QStringView symbol, int pixels, const QColor &color, qreal devicePixelRatio = 1.0);

// The drawn stand-in alone (what is shown where the icon theme has no such icon); null for
// a symbol without one.
QPixmap drawn(QStringView symbol, int pixels, const QColor &color, qreal devicePixelRatio = 1.0);

// A button icon in `color`.
QIcon icon(QStringView symbol, int pixels, const QColor &color, qreal devicePixelRatio = 1.0);
// A button icon: `color` while enabled, `disabledColor` while disabled.
QIcon icon(QStringView symbol, int pixels, const QColor &color, const QColor &disabledColor,
           qreal devicePixelRatio);

} // namespace SymbolIcon
