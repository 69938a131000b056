#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringView>

// The few named symbols of the shell ("bookmark", "calendar", "gearshape", "sun.max",
// "moon", "keyboard", "checkmark.circle", "plus"), drawn in one colour. Each comes from the
// freedesktop icon theme (the desktop's own, Adwaita where it has none), recoloured, so
// the symbols follow the interface's colours rather than the icon theme's grey; a small
// drawn version stands in where the theme has no such icon.
namespace SymbolIcon {

// The freedesktop icon name used for a symbol; empty for a symbol that is always drawn
// and for a name the set does not know.
QString themeIconName(QStringView symbol);

// The symbol, `px` logical pixels square at `devicePixelRatio`, in `color`. An unknown
// name gives a null pixmap. Pixmaps are kept for the next paint.
QPixmap pixmap(QStringView symbol, int px, const QColor &color, qreal devicePixelRatio = 1.0);

// The drawn stand-in alone (what is shown where the icon theme has no such icon).
QPixmap drawn(QStringView symbol, int px, const QColor &color, qreal devicePixelRatio = 1.0);

} // namespace SymbolIcon
