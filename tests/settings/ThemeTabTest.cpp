/*
 * Tests the settings window's frame and its theme tab through SettingsWorld: the tab titles, the
 * window title following the current tab, the cell marked from the stored appearance.theme,
 * palette recolouring and the content width picker. Clicks go through QTest at positions inside
 * the widgets, and results are read back from the widgets, the window palette and AppSettings. The
 * last case rereads the settings file with a second AppSettings and builds a fresh window over it
 * to check that choices persist.
 */
#include "SettingsWorld.h"

#include "settings/SegmentedControl.h"
#include "settings/SettingsTabBar.h"
#include "settings/ThemeCell.h"
#include "settings/ThemeTab.h"
#include "theme/SystemColors.h"

#include <gtest/gtest.h>

namespace {

class ThemeTabTest : public ::testing::Test
{
protected:
    // Dereferences the lookup without a check, so it is only valid after world.open().
    ThemeTab &tab() const { return *world.find<ThemeTab>(QStringLiteral("settings.themeTab")); }

    // Cells are named "theme.cell." followed by the theme's raw value.
    ThemeCell *cell(const QString &raw) const { return world.find<ThemeCell>(QStringLiteral("theme.cell.") + raw); }

    QStringList selectedCells() const
    {
        QStringList out;
        // Collects the raw value of every selected cell, so a correct state yields exactly one
        // entry.
        for (ThemeCell *c : tab().cells()) {
            if (c->isSelected())
                out << c->theme().rawValue();
        }
        return out;
    }

    void clickCell(const QString &raw) const
    {
        // A click near the top-left corner selects the cell just as a centred click would.
        QTest::mouseClick(cell(raw), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4)); // a corner counts too
    }

    void clickWidth(int index) const
    {
        SegmentedControl &picker = tab().widthPicker();
        // Clicks the centre of the segment's own rectangle, so the index is the one the picker
        // hit-tests.
        QTest::mouseClick(&picker, Qt::LeftButton, Qt::NoModifier, picker.segmentRect(index).center());
    }

    // Reads the stored string without a default.
    QString stored(const char *key) const { return world.settings.string(QString::fromLatin1(key)); }

    SettingsWorld world;
};

TEST_F(ThemeTabTest, FiveTabsTitledInOrderWithTheWindowTitleFollowing)
{
    SettingsWindow &window = world.open();
    // The window opens at a fixed size of 440 × 420.
    EXPECT_EQ(window.size(), QSize(440, 420));
    SettingsTabBar &bar = window.tabBar();
    QStringList titles;
    for (int i = 0; i < bar.count(); ++i)
        titles << bar.tabTitle(i);
    EXPECT_EQ(titles, (QStringList{QStringLiteral("テーマ"), QStringLiteral("ツールバー"), QStringLiteral("バックアップ"),
                                   QStringLiteral("クラウド同期"), QStringLiteral("AI連携")}));
    EXPECT_EQ(window.currentTab(), SettingsWindow::themeTab);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("テーマ"));

    QTest::mouseClick(bar.tabButton(SettingsWindow::agentMirrorTab), Qt::LeftButton);
    EXPECT_EQ(window.currentTab(), SettingsWindow::agentMirrorTab);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("AI連携"));
    EXPECT_TRUE(window.tabPage(SettingsWindow::agentMirrorTab)->isVisible());
    EXPECT_FALSE(window.tabPage(SettingsWindow::themeTab)->isVisible());
    // The cloud sync tab is a slot another part fills.
    EXPECT_EQ(window.tabPage(SettingsWindow::cloudSyncTab)->objectName(), QStringLiteral("settings.placeholder"));
}

TEST_F(ThemeTabTest, NothingStoredMarksTokyoLightAndTheStandardWidth)
{
    SettingsWindow &window = world.open();
    EXPECT_EQ(selectedCells(), QStringList{QStringLiteral("tokyo")});
    EXPECT_EQ(window.palette().color(QPalette::Highlight), QColor::fromRgb(0xFD5B08));
    EXPECT_EQ(window.palette().color(QPalette::Window),
              SystemColors::color(SemanticColor::windowBackground, ColorScheme::light));
    // Index 0 of the width picker is the standard width.
    EXPECT_EQ(tab().widthPicker().currentIndex(), 0);
    EXPECT_EQ(tab().cells().size(), 8);
    EXPECT_FALSE(world.settings.contains(QStringLiteral("appearance.theme"))) << "showing writes nothing";
}

TEST_F(ThemeTabTest, ACellClickStoresTheThemeAndRecoloursTheWindowAtOnce)
{
    SettingsWindow &window = world.open();
    struct Case
    {
        const char *raw;
        ColorScheme scheme;
        QRgb accent;
    };
    // One dark and one light theme, each with its own accent colour.
    for (const Case &c : {Case{"seoul", ColorScheme::dark, 0x38BDF8}, Case{"sydney", ColorScheme::light, 0x0284C7}}) {
        SCOPED_TRACE(c.raw);
        clickCell(QString::fromLatin1(c.raw));
        EXPECT_EQ(stored("appearance.theme"), QString::fromLatin1(c.raw));
        EXPECT_EQ(selectedCells(), QStringList{QString::fromLatin1(c.raw)});
        EXPECT_EQ(window.palette().color(QPalette::Window), SystemColors::color(SemanticColor::windowBackground, c.scheme));
        EXPECT_EQ(window.palette().color(QPalette::Highlight), QColor::fromRgb(c.accent));
        // The palette reaches the tabs' own views.
        EXPECT_EQ(cell(QStringLiteral("tokyo"))->palette().color(QPalette::Window),
                  SystemColors::color(SemanticColor::windowBackground, c.scheme));
    }
}

TEST_F(ThemeTabTest, AnUnknownStoredThemeMarksTokyoAndStaysStoredUntilAClick)
{
    // "Tokyo" with a capital letter is not a known raw value.
    world.settings.setValue(QStringLiteral("appearance.theme"), QStringLiteral("Tokyo"));
    world.open();
    // An unknown value marks the tokyo cell without rewriting what is stored.
    EXPECT_EQ(selectedCells(), QStringList{QStringLiteral("tokyo")});
    EXPECT_EQ(stored("appearance.theme"), QStringLiteral("Tokyo"));

    // Clicking the marked cell writes its value; clicking it again writes the same.
    clickCell(QStringLiteral("tokyo"));
    EXPECT_EQ(stored("appearance.theme"), QStringLiteral("tokyo"));
    clickCell(QStringLiteral("tokyo"));
    EXPECT_EQ(stored("appearance.theme"), QStringLiteral("tokyo"));
    EXPECT_EQ(selectedCells(), QStringList{QStringLiteral("tokyo")});

    // Another writer moves the mark.
    world.settings.setValue(QStringLiteral("appearance.theme"), QStringLiteral("cairo"));
    // A write from outside the tab, with no click, still moves the selection, so the tab follows
    // changes to the settings.
    EXPECT_EQ(selectedCells(), QStringList{QStringLiteral("cairo")});
}

TEST_F(ThemeTabTest, WidthPickerMarksOnlyAKnownValueAndStoresTheClickedOne)
{
    world.settings.setValue(QStringLiteral("editor.contentWidth"), QStringLiteral("Wide"));
    world.open();
    // An unknown width marks no segment (index −1), unlike an unknown theme, which still marks
    // tokyo.
    EXPECT_EQ(tab().widthPicker().currentIndex(), -1);
    EXPECT_EQ(stored("editor.contentWidth"), QStringLiteral("Wide"));

    clickWidth(2);
    // Segment 2 stores "full" and segment 1 stores "wide"; stored values are lowercase.
    EXPECT_EQ(stored("editor.contentWidth"), QStringLiteral("full"));
    EXPECT_EQ(tab().widthPicker().currentIndex(), 2);
    clickWidth(1);
    EXPECT_EQ(stored("editor.contentWidth"), QStringLiteral("wide"));
    EXPECT_EQ(tab().widthPicker().currentIndex(), 1);
}

TEST_F(ThemeTabTest, ChoicesSurviveARestart)
{
    world.open();
    clickCell(QStringLiteral("berlin"));
    clickWidth(1);
    world.window.reset();

    // Another process over the same file, as after a restart.
    AppSettings reread(world.settings.fileName());
    EXPECT_EQ(reread.string(QStringLiteral("appearance.theme")), QStringLiteral("berlin"));
    EXPECT_EQ(reread.string(QStringLiteral("editor.contentWidth")), QStringLiteral("wide"));
    // A window with only settings and themes, which is enough for the theme tab.
    ThemeService themes(reread);
    SettingsWindow::Services services;
    services.settings = &reread;
    services.themes = &themes;
    SettingsWindow again(services);
    auto *tabAgain = again.findChild<ThemeTab *>(QStringLiteral("settings.themeTab"));
    ASSERT_TRUE(tabAgain);
    EXPECT_EQ(tabAgain->widthPicker().currentIndex(), 1);
    EXPECT_TRUE(again.findChild<ThemeCell *>(QStringLiteral("theme.cell.berlin"))->isSelected());
    // berlin is a dark theme, so the fresh window opens with the dark background.
    EXPECT_EQ(again.palette().color(QPalette::Window),
              SystemColors::color(SemanticColor::windowBackground, ColorScheme::dark));
}

} // namespace
