#pragma once

#include "model/InsertBlock.h"

#include <QColor>
#include <QPixmap>
#include <QString>

// The icons of the slash menu's kinds: a symbolic icon of the freedesktop icon theme where
// the theme has one that fits the kind, a small drawn one otherwise. Either is painted in
// one given colour, so the menu tints them like its text.
namespace SlashMenuIcons {

// The theme icon name for the kind; empty for the kinds that are drawn.
QString themeIconName(InsertBlock block);

// The kind's icon, `size` logical pixels square at `devicePixelRatio`, in `tint`. Kinds
// whose theme icon cannot be found fall back to a drawn mark, so no row is left blank.
QPixmap pixmap(InsertBlock block, const QColor &tint, int size, qreal devicePixelRatio);

// Whether the icon comes from the theme on this system (false: drawn).
bool fromTheme(InsertBlock block);

} // namespace SlashMenuIcons
