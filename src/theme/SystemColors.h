#pragma once

#include "theme/ColorScheme.h"

#include <QColor>
#include <QPalette>

// The few semantic colours the interface and the note's text use. Each has one fixed
// light and one fixed dark value; all are opaque, so text drawn in them looks the same on
// any background the palette below paints.
enum class SemanticColor {
    label,           // body text
    secondaryLabel,  // list glyphs, quotes, ticked items
    tertiaryLabel,   // placeholders, disabled text
    separator,       // dividers and hairlines
    secondaryFill,   // inline-code background, card fill
    quaternaryFill,  // the faintest fill on the text background: list-run backgrounds
    windowFill,      // the same faint fill as it shows on the window background: settings cards
    red,             // errors, overdue
    orange,          // warnings that are not errors
    green,           // a working state (the sync status dot)
    textBackground,  // behind editable text
    windowBackground // behind everything else
};

namespace SystemColors {

// The one lookup for a semantic colour; text and cards take every colour from here.
QColor color(SemanticColor role, ColorScheme scheme);

// The scheme a palette of `applicationPalette` was made for: its two window colours are
// far apart in lightness. For widgets that draw beside the palette's own colours.
ColorScheme schemeOf(const QPalette &palette);

// A complete Fusion-style palette for the scheme, with the accent as the selection and
// link colour and white or black (by the contrast rule) on selections.
QPalette applicationPalette(ColorScheme scheme, const QColor &accent);

} // namespace SystemColors
