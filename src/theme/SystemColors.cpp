/*
 * Resolves semantic colour roles to fixed RGB values and builds the application palette from them.
 * `pairOf` holds one light and one dark value per role, and `color` picks between them by scheme.
 * `applicationPalette` fills the palette roles it sets from `color` plus the accent. `schemeOf`
 * reads the scheme back from a palette's window lightness.
 */
#include "theme/SystemColors.h"

#include "theme/NarveloTheme.h"

namespace {

struct Pair
{
    QRgb light;
    QRgb dark;
};

constexpr Pair pairOf(SemanticColor role)
{
    switch (role) {
    case SemanticColor::label:
        return {0x1D1D1F, 0xE8E8EA};
    case SemanticColor::secondaryLabel:
        return {0x6B6B70, 0xA0A0A6};
    case SemanticColor::tertiaryLabel:
        return {0xA3A3A8, 0x6E6E74};
    case SemanticColor::separator:
        return {0xD5D5DA, 0x434348};
    case SemanticColor::secondaryFill:
        return {0xEEEEF1, 0x2F2F33};
    case SemanticColor::quaternaryFill:
        return {0xF6F6F8, 0x262628};
    case SemanticColor::windowFill:
        return {0xE3E3E6, 0x333337};
    case SemanticColor::red:
        return {0xD7373F, 0xFF6961};
    case SemanticColor::orange:
        return {0xC8650B, 0xFF9F0A};
    case SemanticColor::green:
        return {0x28A745, 0x32D74B};
    case SemanticColor::textBackground:
        return {0xFFFFFF, 0x1E1E20};
    case SemanticColor::windowBackground:
        return {0xECECEE, 0x2A2A2D};
    }
    // Reached only for a value outside the listed enumerators; it gives black in light and white
    // in dark.
    return {0x000000, 0xFFFFFF};
}

} // namespace

QColor SystemColors::color(SemanticColor role, ColorScheme scheme)
{
    const Pair pair = pairOf(role);
    // The constants have a zero alpha byte, but `fromRgb(QRgb)` ignores alpha, so the result is
    // always opaque.
    return QColor::fromRgb(scheme == ColorScheme::dark ? pair.dark : pair.light);
}

ColorScheme SystemColors::schemeOf(const QPalette &palette)
{
    // Lightness runs from 0 to 255. The dark window value 0x2A2A2D falls far below 128 and the
    // light 0xECECEE far above it.
    return palette.color(QPalette::Window).lightness() < 128 ? ColorScheme::dark : ColorScheme::light;
}

QPalette SystemColors::applicationPalette(ColorScheme scheme, const QColor &accent)
{
    const auto c = [scheme](SemanticColor role) { return color(role, scheme); };
    const bool dark = scheme == ColorScheme::dark;
    const QColor window = c(SemanticColor::windowBackground);
    // Buttons sit slightly above the window's lightness: 125% of it in dark, 104% in light.
    const QColor button = dark ? window.lighter(125) : window.lighter(104);

    // The two-colour constructor derives the bevel shades (light, mid, dark, shadow)
    // the way the Fusion style expects them.
    QPalette palette(button, window);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, c(SemanticColor::label));
    palette.setColor(QPalette::Base, c(SemanticColor::textBackground));
    palette.setColor(QPalette::AlternateBase, c(SemanticColor::secondaryFill));
    palette.setColor(QPalette::Text, c(SemanticColor::label));
    palette.setColor(QPalette::PlaceholderText, c(SemanticColor::tertiaryLabel));
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, c(SemanticColor::label));
    palette.setColor(QPalette::BrightText, c(SemanticColor::red));
    palette.setColor(QPalette::ToolTipBase, c(SemanticColor::textBackground));
    palette.setColor(QPalette::ToolTipText, c(SemanticColor::label));
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, NarveloTheme::onAccent(accent));
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::LinkVisited, accent);

    // Disabled text in all three text roles uses the tertiary label colour.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, c(SemanticColor::tertiaryLabel));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, c(SemanticColor::secondaryLabel));
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, c(SemanticColor::textBackground));
    return palette;
}
