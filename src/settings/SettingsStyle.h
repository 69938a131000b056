#pragma once

#include "theme/ColorScheme.h"
#include "theme/SystemColors.h"

#include <QColor>
#include <QFont>

class QWidget;

// Fonts and colours of the settings window. The window carries the palette of the chosen
// theme; every view below it takes its light or dark look and the accent from that palette,
// so a theme change reaches them all through Qt's palette propagation.
namespace SettingsStyle {

// The interface font at a size in pixels (the sizes the settings are designed in).
QFont font(int pixels, QFont::Weight weight = QFont::Normal);
QFont monoFont(int pixels);

// Light or dark, by the palette `widget` draws with.
ColorScheme scheme(const QWidget *widget);
// A semantic colour for the scheme `widget` draws in.
QColor color(const QWidget *widget, SemanticColor role);
// The theme's accent as the window's palette carries it.
QColor accent(const QWidget *widget);
QColor withAlpha(QColor color, qreal alpha);

// Sets the colour `widget` draws its text in, leaving the rest of its palette inherited.
// Does nothing when it is already that colour (so it may run on every palette change).
void setTextColor(QWidget *widget, const QColor &color);

} // namespace SettingsStyle
