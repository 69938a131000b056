/*
 * Checks that ThemeService resolves the theme from AppSettings and emits themeChanged only when
 * the resolved theme differs. Settings are seeded with seoul before the service is built, so the
 * starting theme comes from the file. Each later write or removal is then observed through the
 * spy's count and its last argument.
 */
#include "foundation/AppSettings.h"
#include "support/TestSupport.h"
#include "theme/ThemeService.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

TEST(ThemeService, FollowsThePreferenceAndSignalsRealChangesOnly)
{
    const QString ini = TestSupport::freshDir("theme") + "/s.ini";
    TestSupport::writeAll(ini, "[General]\nappearance.theme=seoul\n");
    AppSettings settings(ini);
    ThemeService service(settings);
    QSignalSpy spy(&service, &ThemeService::themeChanged);
    EXPECT_EQ(service.theme(), NarveloTheme::seoul);

    // Reads the first argument of the latest emission; the ASSERT on the count before each use
    // keeps spy.last() valid.
    const auto lastSignalled = [&spy] { return spy.last().at(0).value<NarveloTheme>(); };

    settings.setValue("appearance.theme", "cairo");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(lastSignalled(), NarveloTheme::cairo);
    EXPECT_EQ(service.theme(), NarveloTheme::cairo);

    // Another preference changes nothing.
    settings.setValue("editor.contentWidth", "wide");
    EXPECT_EQ(spy.count(), 1);

    // An unknown value reads as tokyo and stays stored as it was.
    settings.setValue("appearance.theme", "Tokyo");
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(lastSignalled(), NarveloTheme::tokyo);
    EXPECT_EQ(settings.string("appearance.theme"), "Tokyo");

    // Different stored text, same theme: no signal.
    settings.setValue("appearance.theme", "tokyo");
    // A missing key also resolves to tokyo, so removing it emits nothing.
    settings.remove("appearance.theme");
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(service.theme(), NarveloTheme::tokyo);
    EXPECT_FALSE(settings.contains("appearance.theme"));

    settings.setValue("appearance.theme", "newYork");
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(service.theme(), NarveloTheme::newYork);
    EXPECT_TRUE(service.theme().isDark());
}

} // namespace
