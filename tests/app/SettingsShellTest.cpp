/*
 * Drives the whole application shell over a private folder and checks the settings window it opens
 * from the menu. The fixture builds the shell from ShellWorld's services, gives the note some
 * content, then sizes and launches the main window and waits until it is exposed. Each test
 * reaches the settings window only through the menu action, so the window is made on the first
 * trigger and found again through the shell afterwards. The tests cover reuse of that one window,
 * its placement over the main window, and how its theme tab reaches the open editor's theme and
 * content width.
 */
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
#include <QScreen>
#include <QWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// 設定… in the running shell: one settings window whose theme tab reaches the open editor.
class SettingsShellTest : public ::testing::Test
{
protected:
    SettingsShellTest() : world(TestSupport::freshDir(QStringLiteral("settings-shell")))
    {
        // Kept in world.shell so that ShellWorld, which owns the services handed out here, is the
        // one that destroys the shell, and resets it before those services go.
        world.shell = std::make_unique<NarveloApplication>(world.services());
        world.shell->note().setContent(QStringLiteral("本文"));
        // At 1600 wide the editor column, the window less the sidebar, stays wider than 1080,
        // which the width picker test asserts before it changes the width.
        world.shell->mainWindow().resize(1600, 800);
        world.shell->launch();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&world.shell->mainWindow()));
        // Lets the work queued by launch run before any test looks at the screen.
        runEventLoopTurn();
    }

    NarveloApplication &shell() { return *world.shell; }
    EditorColumn &column() { return shell().screen().column(); }

    SettingsWindow &openSettings()
    {
        // The trigger is what makes the window on first use; the pointer is dereferenced straight
        // away, so the action must leave a window behind.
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
    // A tab other than the one it opens on, so reopening shows whether the same object kept its
    // state or a fresh window was made.
    first.setCurrentTab(SettingsWindow::backupTab);
    first.close();
    EXPECT_FALSE(first.isVisible());

    SettingsWindow &again = openSettings();
    EXPECT_EQ(&again, &first);
    EXPECT_TRUE(again.isVisible());
    EXPECT_EQ(again.currentTab(), SettingsWindow::backupTab) << "the same window, as it was left";
}

// Where the window manager would put it, the settings window can land in a corner or hang
// off the screen: it opens over the main window, whole on its screen, each time.
TEST_F(SettingsShellTest, TheWindowOpensOverTheMainWindowWhollyOnScreen)
{
    QWidget &main = shell().mainWindow();
    const QRect available = main.screen()->availableGeometry();
    struct Case
    {
        const char *name;
        QRect mainGeometry;
    };
    // The cases are an ordinary spot, a window partly off the bottom right, and one of 1600 by 800
    // at the top left, which can be larger than the available area.
    const Case cases[] = {
        {"a main window in the middle of the screen", QRect(available.center() - QPoint(300, 220), QSize(600, 440))},
        {"a main window hanging off the bottom right", QRect(available.bottomRight() - QPoint(200, 150), QSize(900, 700))},
        {"a main window larger than the screen", QRect(available.topLeft(), QSize(1600, 800))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Closing first makes each case's opening go through placement again instead of only
        // raising a window already shown.
        if (shell().settingsWindow())
            shell().settingsWindow()->close();
        main.setGeometry(c.mainGeometry);
        runEventLoopTurn();
        SettingsWindow &window = openSettings();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // frameGeometry includes the window decorations, so the whole framed window has to fit
        // inside the screen's available area.
        EXPECT_TRUE(available.contains(window.frameGeometry()));
        ASSERT_TRUE(window.windowHandle());
        EXPECT_EQ(window.windowHandle()->transientParent(), main.windowHandle());
        // Over the main window: the middle of whatever of it is on screen.
        EXPECT_TRUE(window.frameGeometry().intersects(main.frameGeometry() & available));
    }
    // The middle case is run once more on its own to check centring: the two frame centres may
    // differ by at most 60 pixels, summed over x and y.
    const QRect middle = cases[0].mainGeometry;
    shell().settingsWindow()->close();
    main.setGeometry(middle);
    runEventLoopTurn();
    SettingsWindow &window = openSettings();
    EXPECT_LE((window.frameGeometry().center() - main.frameGeometry().center()).manhattanLength(), 60);
}

TEST_F(SettingsShellTest, AThemeClickReThemesTheOpenEditorAndTheWidthPickerItsColumn)
{
    SettingsWindow &window = openSettings();
    // The cell is found by its object name, which carries the theme's raw value.
    auto *seoul = window.findChild<ThemeCell *>(QStringLiteral("theme.cell.seoul"));
    ASSERT_TRUE(seoul);
    QTest::mouseClick(seoul, Qt::LeftButton, Qt::NoModifier, seoul->rect().center());
    runEventLoopTurn();
    // Choosing seoul is expected to give the screen the dark scheme's text background.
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
    // Segment 2 is the one expected to store "full" under editor.contentWidth; in that mode the
    // editor host takes the whole column width, wider than the standard width measured just
    // before.
    QTest::mouseClick(picker, Qt::LeftButton, Qt::NoModifier, picker->segmentRect(2).center());
    runEventLoopTurn();
    EXPECT_EQ(world.settings.string(QStringLiteral("editor.contentWidth")), QStringLiteral("full"));
    EXPECT_EQ(column().editorHost()->width(), columnWidth);
    EXPECT_LT(standard, columnWidth);
}

} // namespace
