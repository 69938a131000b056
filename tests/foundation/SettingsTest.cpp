/*
 * Checks AppSettings against ini files written into fresh test folders: how boolean entries are
 * read with a fallback, that only real changes emit changed and still persist for a later
 * instance, and that the shared instance keeps its file under the test home.
 */
#include "foundation/AppSettings.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

TEST(AppSettings, BooleansAreParsedExplicitly)
{
    const QString ini = TestSupport::freshDir("settings") + "/s.ini";
    // Case is ignored for TRUE, and 1 and 0 count as booleans, while text such as abc gives back
    // whichever default is passed.
    TestSupport::writeAll(ini, "[General]\nbackup.enabled=abc\na.t=TRUE\na.f=0\na.y=1\na.n=false\n");
    AppSettings settings(ini);
    EXPECT_TRUE(settings.boolean("backup.enabled", true)); // unreadable: the default
    EXPECT_FALSE(settings.boolean("backup.enabled", false));
    EXPECT_TRUE(settings.boolean("a.t", false));
    EXPECT_FALSE(settings.boolean("a.f", true));
    EXPECT_TRUE(settings.boolean("a.y", false));
    EXPECT_FALSE(settings.boolean("a.n", true));
    EXPECT_TRUE(settings.boolean("missing.key", true));
}

TEST(AppSettings, WritesPersistAndSignalOnlyOnChange)
{
    const QString ini = TestSupport::freshDir("settings") + "/s.ini";
    {
        AppSettings settings(ini);
        QSignalSpy spy(&settings, &AppSettings::changed);
        settings.setValue("appearance.theme", "forest");
        // Setting the same value again must not emit, so the two signals come from the first theme
        // write and the new mirror key.
        settings.setValue("appearance.theme", "forest");
        settings.setValue("agentMirror.enabled", false);
        ASSERT_EQ(spy.count(), 2);
        EXPECT_EQ(spy.at(0).at(0).toString(), "appearance.theme");
        settings.remove("nothing.here");
        EXPECT_EQ(spy.count(), 2);
    }
    // The inner block has already ended the first instance, so these values come back through the
    // file.
    AppSettings reopened(ini);
    EXPECT_EQ(reopened.string("appearance.theme"), "forest");
    EXPECT_FALSE(reopened.boolean("agentMirror.enabled", true));
}

TEST(AppSettings, SharedInstanceLivesUnderTheTestHome)
{
    EXPECT_TRUE(AppSettings::shared().fileName().startsWith(TestSupport::homeRoot()));
}

} // namespace
