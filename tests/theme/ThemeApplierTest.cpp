/*
 * Checks that a ThemeApplier, while it exists, pushes the theme chosen in ThemeService into the
 * application's palette and font, and stops once it is destroyed. Each test builds settings over a
 * fresh file, a service over those settings, and an applier in an inner scope. A later write to
 * "appearance.theme" changes the palette with no further call. The global palette or font is saved
 * first and restored at the end, because it is process-wide and would otherwise leak into later
 * tests.
 */
#include "foundation/AppSettings.h"
#include "support/TestSupport.h"
#include "theme/NoteStyle.h"
#include "theme/SystemColors.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeService.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

namespace {

TEST(ThemeApplier, ApplicationPaletteFollowsTheTheme)
{
    const QPalette before = QGuiApplication::palette();
    const QString ini = TestSupport::freshDir("theme") + "/s.ini";
    AppSettings settings(ini);
    ThemeService service(settings);
    {
        // Constructing the applier applies the theme right away, so the palette can be read
        // straight after.
        ThemeApplier applier(service);

        // Applied at once: tokyo (nothing stored) is light with an orange accent.
        QPalette palette = QGuiApplication::palette();
        EXPECT_EQ(palette.color(QPalette::Highlight), QColor::fromRgb(0xFD5B08));
        EXPECT_EQ(palette.color(QPalette::HighlightedText), QColor(Qt::white));
        EXPECT_EQ(palette.color(QPalette::Base), SystemColors::color(SemanticColor::textBackground, ColorScheme::light));

        // A dark theme with a light accent: dark surfaces, black on selections.
        settings.setValue("appearance.theme", "cairo");
        palette = QGuiApplication::palette();
        EXPECT_EQ(palette.color(QPalette::Highlight), QColor::fromRgb(0x06B6D4));
        EXPECT_EQ(palette.color(QPalette::HighlightedText), QColor(Qt::black));
        EXPECT_EQ(palette.color(QPalette::Base), SystemColors::color(SemanticColor::textBackground, ColorScheme::dark));
        EXPECT_EQ(palette.color(QPalette::Text), SystemColors::color(SemanticColor::label, ColorScheme::dark));
    }
    // Gone with its owner: later changes leave the palette alone.
    const QPalette last = QGuiApplication::palette();
    settings.setValue("appearance.theme", "london");
    // The palette is compared with the one captured after destruction, so the check holds even
    // though cairo's colours were never undone.
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Highlight), last.color(QPalette::Highlight));
    // Restores the saved palette so later tests in the same process start from the default.
    QGuiApplication::setPalette(before);
}

TEST(ThemeApplier, TheInterfaceIsSetInTheNotesPrimaryFont)
{
    const QFont before = QGuiApplication::font();
    AppSettings settings(TestSupport::freshDir("theme-font") + "/s.ini");
    ThemeService service(settings);
    {
        ThemeApplier applier(service);
        EXPECT_EQ(QGuiApplication::font().families(), NoteStyle::primaryFont().families());
    }
    QGuiApplication::setFont(before);
}

} // namespace
