/*
 * Each theme case owns one row of a constant table holding its raw value, display name, dark flag
 * and five packed colours. Every instance accessor reads that row by indexing with the case value,
 * which a compile-time check keeps equal to the row position. Parsing walks the rows for an exact
 * raw-value match and falls back to the default case. The contrast helpers turn a colour into
 * relative luminance and pick white or black text for it.
 */
#include "theme/NarveloTheme.h"

#include "foundation/AppSettings.h"
#include "theme/SystemColors.h"

#include <cmath>

namespace {

struct ThemeRow
{
    NarveloTheme::Case theme;
    const char *rawValue;
    const char *displayName;
    bool dark;
    std::array<quint32, NarveloTheme::kPaletteSize> palette;
};

// Rows in case order; palette entry 2 is the accent.
constexpr std::array<ThemeRow, NarveloTheme::kCaseCount> kRows{{
    {NarveloTheme::tokyo, "tokyo", "Tokyo", false, {0x111827, 0xF8FAFC, 0xFD5B08, 0x2563EB, 0x14B8A6}},
    {NarveloTheme::newYork, "newYork", "New York", true, {0x171717, 0xFACC15, 0xEF4444, 0x0EA5E9, 0xF8FAFC}},
    {NarveloTheme::london, "london", "London", false, {0x0F172A, 0xE11D48, 0x2563EB, 0xF8FAFC, 0x64748B}},
    {NarveloTheme::paris, "paris", "Paris", false, {0x1E293B, 0xF43F5E, 0x7C3AED, 0x06B6D4, 0xF8FAFC}},
    {NarveloTheme::seoul, "seoul", "Seoul", true, {0x111827, 0xEC4899, 0x38BDF8, 0xA3E635, 0xF9FAFB}},
    {NarveloTheme::sydney, "sydney", "Sydney", false, {0x0F766E, 0xF97316, 0x0284C7, 0x84CC16, 0xF8FAFC}},
    {NarveloTheme::berlin, "berlin", "Berlin", true, {0x18181B, 0xF59E0B, 0xEF4444, 0xD4D4D8, 0x22C55E}},
    {NarveloTheme::cairo, "cairo", "Cairo", true, {0x1F2937, 0xEAB308, 0x06B6D4, 0xF97316, 0xF8FAFC}},
}};

// Evaluated by the static_assert below: reordering the rows or the enum cases without the other
// stops the build instead of giving one theme another's colours.
constexpr bool rowsFollowCaseOrder()
{
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (std::size_t(kRows[i].theme) != i)
            return false;
    }
    return true;
}
static_assert(rowsFollowCaseOrder(), "theme rows must be in case order");

const ThemeRow &rowOf(NarveloTheme theme)
{
    return kRows[std::size_t(theme.value())];
}

double linearised(double channel)
{
    // Inverse sRGB transfer for a channel in 0...1; for example 0.5 becomes ((0.5 + 0.055) /
    // 1.055)^2.4, about 0.214.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

} // namespace

const std::array<NarveloTheme, NarveloTheme::kCaseCount> &NarveloTheme::allCases()
{
    static const std::array<NarveloTheme, kCaseCount> cases{tokyo, newYork, london, paris,
                                                            seoul, sydney, berlin, cairo};
    return cases;
}

std::optional<NarveloTheme> NarveloTheme::fromRawValue(QStringView raw)
{
    for (const ThemeRow &row : kRows) {
        // Exact comparison, so "Tokyo" or "newyork" match no row.
        if (raw == QLatin1String(row.rawValue))
            return NarveloTheme(row.theme);
    }
    return std::nullopt;
}

NarveloTheme NarveloTheme::fromStoredValue(QStringView stored)
{
    // A stored value that names no theme, such as "New York", gives kDefault.
    return fromRawValue(stored).value_or(NarveloTheme(kDefault));
}

NarveloTheme NarveloTheme::current()
{
    return current(AppSettings::shared());
}

NarveloTheme NarveloTheme::current(const AppSettings &settings)
{
    return fromStoredValue(settings.string(kSettingKey));
}

QString NarveloTheme::rawValue() const
{
    return QString::fromLatin1(rowOf(*this).rawValue);
}

QString NarveloTheme::displayName() const
{
    return QString::fromLatin1(rowOf(*this).displayName);
}

QString NarveloTheme::modeLabel() const
{
    return rowOf(*this).dark ? QStringLiteral("Dark") : QStringLiteral("Light");
}

ColorScheme NarveloTheme::colorScheme() const
{
    return rowOf(*this).dark ? ColorScheme::dark : ColorScheme::light;
}

std::array<ThemeColor, NarveloTheme::kPaletteSize> NarveloTheme::palette() const
{
    std::array<ThemeColor, kPaletteSize> colors;
    const auto &hexes = rowOf(*this).palette;
    // Each packed value becomes a ThemeColor in the same position, so entry 2 stays the accent.
    for (std::size_t i = 0; i < colors.size(); ++i)
        colors[i] = ThemeColor{hexes[i]};
    return colors;
}

QColor NarveloTheme::accent() const
{
    return ThemeColor{rowOf(*this).palette[kAccentIndex]}.color();
}

QPalette NarveloTheme::applicationPalette() const
{
    return SystemColors::applicationPalette(colorScheme(), accent());
}

double NarveloTheme::relativeLuminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    // The weights sum to 1, so white has luminance 1 and black 0.
    return 0.2126 * linearised(rgb.redF()) + 0.7152 * linearised(rgb.greenF())
        + 0.0722 * linearised(rgb.blueF());
}

QColor NarveloTheme::onAccentForLuminance(double luminance)
{
    // The contrast of white (luminance 1) against the fill is (1 + 0.05) / (L + 0.05); at L = 0.3
    // it is exactly 3.0 and white is chosen, while any brighter fill gets black.
    const double whiteContrast = 1.05 / (luminance + 0.05);
    return whiteContrast >= 3.0 ? QColor(Qt::white) : QColor(Qt::black);
}

QColor NarveloTheme::onAccent(const QColor &fill)
{
    if (!fill.isValid())
        return QColor(Qt::white);
    return onAccentForLuminance(relativeLuminance(fill));
}
