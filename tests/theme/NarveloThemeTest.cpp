/*
 * Checks the theme type against a hand-written table: the order of allCases, raw values, names,
 * colour scheme, the five-colour palette and the text colour chosen for the accent. Further tests
 * cover exact raw-value matching with the tokyo fallback, and reading the "appearance.theme"
 * setting from a given or the shared AppSettings without writing it back. They also pin the
 * luminance rule that picks white or black text on an accent, and the Qt application palette built
 * from each theme.
 */
#include "foundation/AppSettings.h"
#include "support/TestSupport.h"
#include "theme/NarveloTheme.h"
#include "theme/SystemColors.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

// palette holds 0xRRGGBB values in the theme's own order; index 2 is the accent, as the loop below
// checks. whiteOnAccent is the expected text colour on that accent.
struct ThemeCase
{
    NarveloTheme::Case theme;
    const char *raw;
    const char *displayName;
    const char *modeLabel;
    ColorScheme scheme;
    std::array<quint32, 5> palette;
    bool whiteOnAccent;
};

// The whole theme table, written out independently of the implementation.
const ThemeCase kThemes[] = {
    {NarveloTheme::tokyo, "tokyo", "Tokyo", "Light", ColorScheme::light,
     {0x111827, 0xF8FAFC, 0xFD5B08, 0x2563EB, 0x14B8A6}, true},
    {NarveloTheme::newYork, "newYork", "New York", "Dark", ColorScheme::dark,
     {0x171717, 0xFACC15, 0xEF4444, 0x0EA5E9, 0xF8FAFC}, true},
    {NarveloTheme::london, "london", "London", "Light", ColorScheme::light,
     {0x0F172A, 0xE11D48, 0x2563EB, 0xF8FAFC, 0x64748B}, true},
    {NarveloTheme::paris, "paris", "Paris", "Light", ColorScheme::light,
     {0x1E293B, 0xF43F5E, 0x7C3AED, 0x06B6D4, 0xF8FAFC}, true},
    {NarveloTheme::seoul, "seoul", "Seoul", "Dark", ColorScheme::dark,
     {0x111827, 0xEC4899, 0x38BDF8, 0xA3E635, 0xF9FAFB}, false},
    {NarveloTheme::sydney, "sydney", "Sydney", "Light", ColorScheme::light,
     {0x0F766E, 0xF97316, 0x0284C7, 0x84CC16, 0xF8FAFC}, true},
    {NarveloTheme::berlin, "berlin", "Berlin", "Dark", ColorScheme::dark,
     {0x18181B, 0xF59E0B, 0xEF4444, 0xD4D4D8, 0x22C55E}, true},
    {NarveloTheme::cairo, "cairo", "Cairo", "Dark", ColorScheme::dark,
     {0x1F2937, 0xEAB308, 0x06B6D4, 0xF97316, 0xF8FAFC}, false},
};

TEST(NarveloTheme, TableOfAllCasesInOrder)
{
    const auto &all = NarveloTheme::allCases();
    // Stops before indexing if the table and allCases differ in length; the rows must also be in
    // allCases order.
    ASSERT_EQ(std::size(kThemes), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const ThemeCase &row = kThemes[i];
        const NarveloTheme theme = all[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(theme, NarveloTheme(row.theme));
        EXPECT_EQ(theme.rawValue(), QLatin1String(row.raw));
        EXPECT_EQ(theme.id(), QLatin1String(row.raw));
        EXPECT_EQ(theme.displayName(), QLatin1String(row.displayName));
        EXPECT_EQ(theme.modeLabel(), QLatin1String(row.modeLabel));
        EXPECT_EQ(theme.colorScheme(), row.scheme);
        EXPECT_EQ(theme.isDark(), row.scheme == ColorScheme::dark);
        EXPECT_EQ(NarveloTheme::fromRawValue(theme.rawValue()), theme);

        const auto palette = theme.palette();
        ASSERT_EQ(palette.size(), 5u);
        for (std::size_t k = 0; k < palette.size(); ++k)
            EXPECT_EQ(palette[k].hex, row.palette[k]) << "entry " << k;
        EXPECT_EQ(theme.accent(), QColor::fromRgb(row.palette[2]));
        EXPECT_EQ(theme.accent(), palette[2].color());
        // QColor equality also compares the colour spec, so the accent must be opaque RGB to equal
        // QColor::fromRgb.
        EXPECT_EQ(theme.accent().spec(), QColor::Rgb);
        EXPECT_EQ(theme.accent().alpha(), 255);

        const QColor expected = row.whiteOnAccent ? QColor(Qt::white) : QColor(Qt::black);
        EXPECT_EQ(NarveloTheme::onAccent(theme.accent()), expected);
    }
    // Two themes may share an accent.
    EXPECT_EQ(NarveloTheme(NarveloTheme::newYork).accent(), NarveloTheme(NarveloTheme::berlin).accent());
}

TEST(NarveloTheme, RawValuesMatchExactly)
{
    // fromRawValue needs the exact camel-case raw value; display names, other cases, whitespace
    // and empty text all miss. fromStoredValue maps each miss to tokyo.
    for (const char *text : {"Tokyo", "New York", "newyork", "TOKYO", " tokyo", "tokyo ", "tokyo\n", ""}) {
        EXPECT_FALSE(NarveloTheme::fromRawValue(QString::fromUtf8(text)).has_value()) << text;
        EXPECT_EQ(NarveloTheme::fromStoredValue(QString::fromUtf8(text)), NarveloTheme::tokyo) << text;
    }
    EXPECT_EQ(NarveloTheme::fromRawValue(u"newYork"), NarveloTheme::newYork);
}

TEST(NarveloTheme, CurrentFallsBackToTokyoWithoutWritingBack)
{
    // A fresh directory per run keeps values left by earlier runs out of the fallback check.
    const QString ini = TestSupport::freshDir("theme") + "/s.ini";
    AppSettings settings(ini);

    // Nothing stored: tokyo, light, accent FD5B08, and nothing written.
    const NarveloTheme fallback = NarveloTheme::current(settings);
    EXPECT_EQ(fallback, NarveloTheme::tokyo);
    EXPECT_EQ(fallback.colorScheme(), ColorScheme::light);
    EXPECT_EQ(fallback.accent(), QColor::fromRgb(0xFD5B08));
    EXPECT_FALSE(settings.contains("appearance.theme"));

    // A stored display name is no raw value: tokyo, and the stored text stays.
    settings.setValue("appearance.theme", "New York");
    EXPECT_EQ(NarveloTheme::current(settings), NarveloTheme::tokyo);
    // The fallback is not written back, so an unreadable value stays in the file as stored.
    EXPECT_EQ(settings.string("appearance.theme"), "New York");

    settings.setValue("appearance.theme", "seoul");
    EXPECT_EQ(NarveloTheme::current(settings), NarveloTheme::seoul);

    // The application-wide reader uses the shared preferences.
    AppSettings::shared().setValue("appearance.theme", "paris");
    EXPECT_EQ(NarveloTheme::current(), NarveloTheme::paris);
    // Removes the key from the shared settings so later tests start from the default, and shows
    // that an absent key falls back to tokyo.
    AppSettings::shared().remove("appearance.theme");
    EXPECT_EQ(NarveloTheme::current(), NarveloTheme::tokyo);
}

TEST(NarveloTheme, OnAccentContrastRule)
{
    // Luminances of the two boundary accents.
    EXPECT_NEAR(NarveloTheme::relativeLuminance(QColor::fromRgb(0xFD5B08)), 0.284, 0.001);
    EXPECT_NEAR(NarveloTheme::relativeLuminance(QColor::fromRgb(0x06B6D4)), 0.383, 0.001);

    struct Row
    {
        double luminance;
        bool white;
    };
    // In doubles, 1.05 / (L + 0.05) is exactly 3.0 for the double just above 0.3.
    const double exactlyThree = std::nextafter(0.3, 1.0);
    ASSERT_EQ(1.05 / (exactlyThree + 0.05), 3.0);
    const Row rows[] = {
        {0.0, true},                                // black fill
        {0.3, true},                                // the documented bound
        {exactlyThree, true},                       // contrast exactly 3.0: white
        {std::nextafter(exactlyThree, 1.0), false}, // just below 3.0
        {1.0, false},                               // white fill
    };
    for (const Row &row : rows) {
        EXPECT_EQ(NarveloTheme::onAccentForLuminance(row.luminance),
                  row.white ? QColor(Qt::white) : QColor(Qt::black))
            << row.luminance;
    }

    // A fill with no colour form gets white; other colour models are converted first.
    EXPECT_EQ(NarveloTheme::onAccent(QColor()), QColor(Qt::white));
    EXPECT_EQ(NarveloTheme::onAccent(QColor::fromHsv(0, 0, 255)), QColor(Qt::black));
    EXPECT_EQ(NarveloTheme::onAccent(QColor::fromCmykF(0, 0, 0, 1)), QColor(Qt::white));
}

// Lighter luminance plus 0.05 over darker plus 0.05, so argument order does not matter; white on
// black gives 1.05 / 0.05 = 21.
double contrast(const QColor &a, const QColor &b)
{
    const double la = NarveloTheme::relativeLuminance(a);
    const double lb = NarveloTheme::relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(NarveloTheme, ApplicationPaletteFollowsSchemeAndAccent)
{
    for (const NarveloTheme theme : NarveloTheme::allCases()) {
        SCOPED_TRACE(theme.rawValue().toStdString());
        const QPalette palette = theme.applicationPalette();
        const ColorScheme scheme = theme.colorScheme();
        // Selection uses the accent and its chosen text colour, while body text and its background
        // come from SystemColors for the theme's scheme.
        EXPECT_EQ(palette.color(QPalette::Highlight), theme.accent());
        EXPECT_EQ(palette.color(QPalette::HighlightedText), NarveloTheme::onAccent(theme.accent()));
        EXPECT_EQ(palette.color(QPalette::Text), SystemColors::color(SemanticColor::label, scheme));
        EXPECT_EQ(palette.color(QPalette::Base), SystemColors::color(SemanticColor::textBackground, scheme));
        // Dark themes get a dark window, light ones a light window.
        EXPECT_EQ(palette.color(QPalette::Window).lightnessF() < 0.5, theme.isDark());
        // Widgets that read the scheme back from their palette get the theme's own.
        EXPECT_EQ(SystemColors::schemeOf(palette), scheme);
        // Body and secondary text stay readable on the text background.
        const QColor base = palette.color(QPalette::Base);
        // Thresholds of 7 for body text and window text and 4.5 for secondary text, each measured
        // against its background.
        EXPECT_GE(contrast(palette.color(QPalette::Text), base), 7.0);
        EXPECT_GE(contrast(SystemColors::color(SemanticColor::secondaryLabel, scheme), base), 4.5);
        EXPECT_GE(contrast(palette.color(QPalette::WindowText), palette.color(QPalette::Window)), 7.0);
    }
}

} // namespace
