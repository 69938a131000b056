/*
 * Drives the toolbar settings tab through a SettingsWorld: rows are found by object name, clicked
 * with real mouse events, and checked both on screen and in the stored setting
 * editor.inlineToolbarItems. The fixture's shown(), row() and stored() give each test a compact
 * view of the rows' order and switch states, their arrow buttons, and the stored string. The tests
 * cover the default with nothing stored, toggling and reordering, arrow contrast in two themes,
 * the empty list and reset, and the rewriting of a messy stored value.
 */
#include "SettingsWorld.h"

#include "settings/SwitchToggle.h"
#include "settings/ToolbarItemRow.h"
#include "settings/ToolbarTab.h"

#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class ToolbarTabTest : public ::testing::Test
{
protected:
    // Every test opens the tab before calling this; the found pointer is dereferenced without a
    // check.
    ToolbarTab &tab() const { return *world.find<ToolbarTab>(QStringLiteral("settings.toolbarTab")); }

    ToolbarItemRow *row(const char *raw) const
    {
        // Rows are looked up by "toolbar.row." plus the item's raw value, so row("code") finds
        // toolbar.row.code.
        return world.find<ToolbarItemRow>(QStringLiteral("toolbar.row.") + QString::fromLatin1(raw));
    }

    // The rows as shown: raw value, "+" when on, "-" when off.
    QStringList shown() const
    {
        QStringList out;
        for (ToolbarItemRow *r : tab().rows())
            out << r->item().toRaw() + (r->toggle().isChecked() ? u'+' : u'-');
        return out;
    }

    static void click(QAbstractButton &button)
    {
        // Clicks the button's centre so the press lands inside it, as a user's click would.
        QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, button.rect().center());
    }

    QString stored() const { return world.settings.string(QStringLiteral("editor.inlineToolbarItems")); }

    SettingsWorld world;
};

TEST_F(ToolbarTabTest, NothingStoredShowsAllThreeOnInDeclarationOrder)
{
    world.open(SettingsWindow::toolbarTab);
    EXPECT_EQ(shown(), (QStringList{"bold+", "italic+", "code+"}));
    EXPECT_FALSE(row("bold")->upButton().isEnabled());
    EXPECT_TRUE(row("bold")->downButton().isEnabled());
    EXPECT_FALSE(row("code")->downButton().isEnabled());
    EXPECT_DOUBLE_EQ(row("code")->arrowOpacity(), 1.0);
    // Only opening the tab must not write anything: the key stays absent until a switch, arrow or
    // reset stores it.
    EXPECT_FALSE(world.settings.contains(QStringLiteral("editor.inlineToolbarItems")));
}

TEST_F(ToolbarTabTest, SwitchesAndArrowsStoreAndReorderTheRows)
{
    world.settings.setValue(QStringLiteral("editor.inlineToolbarItems"), QStringLiteral("code,bold"));
    world.open(SettingsWindow::toolbarTab);
    EXPECT_EQ(shown(), (QStringList{"code+", "bold+", "italic-"}));
    EXPECT_FALSE(row("italic")->upButton().isEnabled());
    EXPECT_FALSE(row("italic")->downButton().isEnabled());
    // The arrows of an off row are drawn at 0.4 opacity, against 1.0 for an on row.
    EXPECT_DOUBLE_EQ(row("italic")->arrowOpacity(), 0.4);

    click(row("italic")->toggle());
    EXPECT_EQ(stored(), QStringLiteral("code,bold,italic"));
    EXPECT_EQ(shown(), (QStringList{"code+", "bold+", "italic+"}));
    EXPECT_DOUBLE_EQ(row("italic")->arrowOpacity(), 1.0);

    // Moving code down swaps it with its neighbour bold: code,bold,italic becomes
    // bold,code,italic.
    click(row("code")->downButton());
    EXPECT_EQ(stored(), QStringLiteral("bold,code,italic"));
    EXPECT_EQ(shown(), (QStringList{"bold+", "code+", "italic+"}));

    click(row("bold")->toggle());
    // Switching bold off drops it from the stored list, and its row moves below the two rows still
    // on.
    EXPECT_EQ(stored(), QStringLiteral("code,italic"));
    EXPECT_EQ(shown(), (QStringList{"code+", "italic+", "bold-"}));
    EXPECT_DOUBLE_EQ(row("bold")->arrowOpacity(), 0.4);
}

// A disabled ▲ or ▼ gives clearly less light than an enabled one: on a dark window the
// style's generated grey looked like an enabled arrow.
TEST_F(ToolbarTabTest, ADisabledArrowLooksDisabledInDarkThemes)
{
    // How much light the icon's ink gives: its brightest pixel, weighted by its opacity.
    auto ink = [](const QIcon &icon, QIcon::Mode mode) {
        // Converted to ARGB32 so pixelColor sees alpha the same way whatever format the icon
        // rendered in.
        const QImage image = icon.pixmap(QSize(10, 10), mode).toImage().convertToFormat(QImage::Format_ARGB32);
        qreal best = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Lightness times alpha, so a bright but faint pixel counts little: lightness 0.8
                // at alpha 0.5 gives 0.4.
                best = std::max(best, qreal(c.lightnessF() * c.alphaF()));
            }
        return best;
    };
    for (const char *theme : {"seoul", "newYork"}) {
        SCOPED_TRACE(theme);
        world.settings.setValue(QStringLiteral("appearance.theme"), QString::fromLatin1(theme));
        world.open(SettingsWindow::toolbarTab);
        const QAbstractButton &up = row("bold")->upButton();
        ASSERT_FALSE(up.isEnabled());
        const qreal enabled = ink(up.icon(), QIcon::Normal);
        const qreal disabled = ink(up.icon(), QIcon::Disabled);
        // The disabled icon must give under 60% of the enabled one's light: an enabled value of
        // 0.9 needs a disabled value below 0.54.
        EXPECT_LT(disabled, enabled * 0.6) << enabled << " " << disabled;
    }
}

TEST_F(ToolbarTabTest, TheEmptyListStaysEmptyUntilReset)
{
    world.open(SettingsWindow::toolbarTab);
    for (const char *raw : {"bold", "italic", "code"})
        click(row(raw)->toggle());
    EXPECT_EQ(stored(), QString());
    // Switching every item off stores an empty string rather than removing the key, so the empty
    // list is kept instead of falling back to the default of all three.
    EXPECT_TRUE(world.settings.contains(QStringLiteral("editor.inlineToolbarItems")));
    EXPECT_EQ(shown(), (QStringList{"bold-", "italic-", "code-"}));

    click(tab().resetButton());
    EXPECT_EQ(stored(), QStringLiteral("bold,italic,code"));
    EXPECT_EQ(shown(), (QStringList{"bold+", "italic+", "code+"}));
}

TEST_F(ToolbarTabTest, AMessyStoredListIsShownCleanAndRewrittenByTheNextSwitch)
{
    world.settings.setValue(QStringLiteral("editor.inlineToolbarItems"), QStringLiteral(" italic , ,italic,foo"));
    world.open(SettingsWindow::toolbarTab);
    EXPECT_EQ(shown(), (QStringList{"italic+", "bold-", "code-"}));
    click(row("italic")->toggle());
    // Two toggles leave italic on as it started, but the write replaces the messy value with its
    // normal form.
    click(row("italic")->toggle());
    EXPECT_EQ(stored(), QStringLiteral("italic"));
    EXPECT_EQ(shown(), (QStringList{"italic+", "bold-", "code-"}));
}

} // namespace
