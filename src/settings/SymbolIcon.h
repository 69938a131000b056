#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The small symbols of the settings window, by the names the views use ("folder",
// "chevron.up", "sparkles", …). Each is taken from the freedesktop icon theme (Adwaita's
// symbolic icons) where one fits and is drawn here otherwise, then tinted one colour.
namespace SymbolIcon {

// The symbol `name` in `color`, `pixels` logical pixels square, for a screen of the given
// device pixel ratio. An unknown name gives a small dot, never an empty picture.
QPixmap pixmap(const QString &name, int pixels, const QColor &color, qreal devicePixelRatio = 1.0);
QIcon icon(const QString &name, int pixels, const QColor &color, qreal devicePixelRatio = 1.0);

// The freedesktop name used for `name`; empty when the symbol is always drawn.
QString themeName(const QString &name);

} // namespace SymbolIcon
