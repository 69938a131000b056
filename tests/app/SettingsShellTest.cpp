#include "AppTestSupport.h"
#include "ShellWorld.h"

#include "app/EditorColumn.h"
#include "app/JournalTimelineScreen.h"
#include "app/MenuCommands.h"
#include "editor/EditorCoordinator.h"
#include "editor/EditorHost.h"
#include "model/Note.h"
#include "settings/SegmentedControl.h"
#include "settings/SettingsWindow.h"
#include "settings/ThemeCell.h"
#include "settings/ThemeTab.h"
#include "theme/SystemColors.h"

#include <QAction>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// 設定… in the running shell: one settings window whose theme tab reaches the open editor.
class SettingsShellTest : public ::testing::Test
{
protected:
    SettingsShellTest() : world(TestSupport::freshDir(QStringLiteral("settings-shell")))
    {
        world.shell = std::make_unique<NarveloApplication>(world.services());
        world.shell->note().setContent(QStringLiteral("本文"));
        world.shell->mainWindow().resize(1600, 800);
        world.shell->launch();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&world.shell->mainWindow()));
        runEventLoopTurn();
    }

    NarveloApplication &shell() { return *world.shell; }
    EditorColumn &column() { return shell().screen().column(); }

    SettingsWindow &openSettings()
    {
        shell().menus().settingsAction()->trigger();
        return *shell().settingsWindow();
    }

    ShellWorld world;
};

TEST_F(SettingsShellTest, TheMenuOpensOneWindowAndRaisesItAgain)
{
    EXPECT_EQ(shell().settingsWindow(), nullptr) << "made on first use";
    SettingsWindow &first = openSettings();
    EXPECT_TRUE(first.isVisible());
    first.setCurrentTab(SettingsWindow::backupTab);
    first.close();
    EXPECT_FALSE(first.isVisible());

    SettingsWindow &again = openSettings();
    EXPECT_EQ(&again, &first);
    EXPECT_TRUE(again.isVisible());
    EXPECT_EQ(again.currentTab(), SettingsWindow::backupTab) << "the same window, as it was left";
}

TEST_F(SettingsShellTest, AThemeClickReThemesTheOpenEditorAndTheWidthPickerItsColumn)
{
    SettingsWindow &window = openSettings();
    auto *seoul = window.findChild<ThemeCell *>(QStringLiteral("theme.cell.seoul"));
    ASSERT_TRUE(seoul);
    QTest::mouseClick(seoul, Qt::LeftButton, Qt::NoModifier, seoul->rect().center());
    runEventLoopTurn();
    EXPECT_EQ(shell().screen().palette().color(QPalette::Window),
              SystemColors::color(SemanticColor::textBackground, ColorScheme::dark));
    ASSERT_TRUE(column().editorHost());
    EXPECT_EQ(column().editorHost()->coordinator()->appliedThemeRawValue(), QStringLiteral("seoul"));

    auto *picker = window.findChild<SegmentedControl *>(QStringLiteral("theme.width"));
    ASSERT_TRUE(picker);
    // The column is the window less the sidebar: wider than the wide mode's limit.
    const int columnWidth = column().width();
    ASSERT_GT(columnWidth, 1080);
    const int standard = column().editorHost()->width();
    QTest::mouseClick(picker, Qt::LeftButton, Qt::NoModifier, picker->segmentRect(2).center());
    runEventLoopTurn();
    EXPECT_EQ(world.settings.string(QStringLiteral("editor.contentWidth")), QStringLiteral("full"));
    EXPECT_EQ(column().editorHost()->width(), columnWidth);
    EXPECT_LT(standard, columnWidth);
}

} // namespace
