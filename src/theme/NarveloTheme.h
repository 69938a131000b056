#pragma once

#include "theme/ColorScheme.h"
#include "theme/ThemeColor.h"

#include <QColor>
#include <QLatin1String>
#include <QMetaType>
#include <QPalette>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

class AppSettings;

// One of the eight colour themes. A theme fixes the light or dark look, five swatch
// colours for the settings, and the accent (swatch 2) that tints selections, buttons,
// chips and search hits. Every member is derived from the case alone.
class NarveloTheme
{
public:
    // In the order of the settings grid.
    enum Case : quint8 { tokyo, newYork, london, paris, seoul, sydney, berlin, cairo };

    static constexpr int kCaseCount = 8;
    static constexpr int kPaletteSize = 5;
    static constexpr int kAccentIndex = 2;

    // The preference that stores the chosen theme's raw value, and its default.
    static constexpr QLatin1String kSettingKey{"appearance.theme"};
    static constexpr Case kDefault = tokyo;

    constexpr NarveloTheme(Case c = kDefault) : m_case(c) {}

    static const std::array<NarveloTheme, kCaseCount> &allCases();

    // Exact, case-sensitive match of a raw value; no trimming.
    static std::optional<NarveloTheme> fromRawValue(QStringView raw);
    // What a stored preference means: its theme, or tokyo when it names none.
    static NarveloTheme fromStoredValue(QStringView stored);

    // The theme stored in the given preferences (default: the application's), read now.
    // Never writes the fallback back.
    static NarveloTheme current();
    static NarveloTheme current(const AppSettings &settings);

    Case value() const { return m_case; }
    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString displayName() const;
    QString modeLabel() const; // "Light" or "Dark"
    ColorScheme colorScheme() const;
    bool isDark() const { return colorScheme() == ColorScheme::dark; }

    std::array<ThemeColor, kPaletteSize> palette() const;
    // Palette entry 2 as an opaque sRGB colour.
    QColor accent() const;

    // The application palette of this theme: the light or dark system colours with the
    // accent as selection and link colour. Meant for the Fusion style.
    QPalette applicationPalette() const;

    // White or black, whichever reads on the given fill by the contrast rule: white
    // when white has a contrast of at least 3.0 against the fill. A fill that has no
    // RGB form (an invalid colour) gets white.
    static QColor onAccent(const QColor &fill);
    // The same rule on a relative luminance in 0...1.
    static QColor onAccentForLuminance(double luminance);
    // Relative luminance of an sRGB colour (linearised channels, Rec. 709 weights).
    static double relativeLuminance(const QColor &color);

    friend constexpr bool operator==(NarveloTheme a, NarveloTheme b) { return a.m_case == b.m_case; }
    friend size_t qHash(NarveloTheme t, size_t seed = 0) { return ::qHash(int(t.m_case), seed); }

private:
    Case m_case;
};

Q_DECLARE_METATYPE(NarveloTheme)
