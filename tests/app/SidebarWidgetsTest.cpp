// The sidebar, the shortcut help and the new-note button as widgets on their own: built
// from plain values, with actions that record what they were asked.

#include "AppTestSupport.h"

#include "app/ChipButton.h"
#include "app/JournalSidebar.h"
#include "app/MenuCommands.h"
#include "app/NewNoteButton.h"
#include "app/ShortcutHelpView.h"
#include "app/SidebarRowButton.h"
#include "app/SymbolButton.h"
#include "theme/SymbolIcon.h"
#include "theme/SystemColors.h"

#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace {

using Marker = JournalLogic::JournalNoteMarker;

// Builds a JournalSidebar inside a plain window and wires every action to append a short text to
// calls, so a test checks which actions ran, and in what order, by comparing one list; settings
// goes out as a signal, not an action, and is not recorded here.
struct RecordingSidebar
{
    RecordingSidebar()
    {
        JournalSidebar::Actions actions;
        actions.onJumpToSearch = [this] { calls << QStringLiteral("search"); };
        actions.onJumpToNow = [this] { calls << QStringLiteral("now"); };
        actions.onJumpToOldest = [this] { calls << QStringLiteral("oldest"); };
        // Records the number the sidebar hands over, which the click test shows is the marker's
        // own third value and not the row position: clicking the second row of sampleValues
        // records "note:5".
        actions.onJumpToNote = [this](int index) { calls << QStringLiteral("note:%1").arg(index); };
        actions.onSelectTag = [this](const std::optional<QString> &tag) {
            calls << QStringLiteral("tag:%1").arg(tag.value_or(QStringLiteral("<none>")));
        };
        actions.onSelectTasks = [this] { calls << QStringLiteral("tasks"); };
        actions.onToggleDarkMode = [this] { calls << QStringLiteral("dark"); };
        window.resize(600, 700);
        // The window is the Qt parent and deletes the sidebar, so the raw pointer needs no cleanup
        // and is valid only while this object lives.
        sidebar = new JournalSidebar(actions, &window);
        auto *layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(sidebar);
        // The stretch takes the spare width, so the sidebar's width comes from the sidebar itself,
        // which the fixed-width test relies on.
        layout->addStretch(1);
    }

    // The first values come before the window is shown, as on the screen.
    void set(const JournalSidebar::Values &values)
    {
        // A second call re-applies values on the shown window; the task chip test keeps its widget
        // pointer across calls, so that chip is updated in place.
        sidebar->setValues(values);
        window.show();
        // One event-loop turn lets show and layout apply, so visibility, geometry and heights are
        // read afterwards.
        runEventLoopTurn();
    }

    QWidget window;
    JournalSidebar *sidebar;
    QStringList calls;
};

// Three markers newest first, each with an id, a label and a number (2, 5, 9), three tags in two
// scripts and three open tasks; tests read labels and numbers back from these.
JournalSidebar::Values sampleValues()
{
    JournalSidebar::Values values;
    values.markers = {{QStringLiteral("n-1"), QStringLiteral("2025/03/07"), 2},
                      {QStringLiteral("m-2025-1"), QStringLiteral("2025年01月"), 5},
                      {QStringLiteral("y-2024"), QStringLiteral("2024"), 9}};
    values.tags = {QStringLiteral("仕事"), QStringLiteral("読書"), QStringLiteral("travel")};
    values.taskCount = 3;
    return values;
}

// Which sections show, and how far the tags stand from what is above them.
TEST(JournalSidebar, SectionsShowByTaskCountFilterAndTags)
{
    struct Case
    {
        int taskCount;
        bool tasksSelected;
        QStringList tags;
        bool taskSection;
        bool tagSection;
        // Expected distance of the tag section from what is above it: the table gives 18 whenever
        // the task section is hidden and 12 whenever it shows, with or without tags.
        int tagTop;
    };
    const QStringList someTags{QStringLiteral("仕事")};
    // The third row shows a selected task filter keeps the task section visible at a count of 0.
    const Case cases[] = {
        {0, false, someTags, false, true, 18},
        {2, false, someTags, true, true, 12},
        // The filter stays visible while no open task is left.
        {0, true, someTags, true, true, 12},
        {3, false, {}, true, false, 12},
        {0, false, {}, false, false, 18},
    };
    for (const Case &c : cases) {
        // A fresh sidebar per case, so no visibility or selection carries over from the case
        // before.
        RecordingSidebar world;
        JournalSidebar::Values values;
        values.taskCount = c.taskCount;
        values.isTasksSelected = c.tasksSelected;
        values.tags = c.tags;
        world.set(values);
        // Names the case in each failure message, since every case is checked rather than stopping
        // at the first.
        const QString label = QStringLiteral("count %1 selected %2 tags %3").arg(c.taskCount).arg(c.tasksSelected).arg(c.tags.size());
        EXPECT_EQ(world.sidebar->taskSection()->isVisible(), c.taskSection) << label.toStdString();
        EXPECT_EQ(world.sidebar->tagSection()->isVisible(), c.tagSection) << label.toStdString();
        EXPECT_EQ(world.sidebar->tagSectionTop(), c.tagTop) << label.toStdString();
    }
}

TEST(JournalSidebar, EveryControlCallsItsAction)
{
    RecordingSidebar world;
    JournalSidebar::Values values = sampleValues();
    values.selectedTag = QStringLiteral("読書");
    world.set(values);
    JournalSidebar &sidebar = *world.sidebar;
    // Settings goes out as a signal, so nine clicks leave eight recorded calls and one signal.
    QSignalSpy settings(&sidebar, &JournalSidebar::settingsRequested);

    ASSERT_EQ(sidebar.markerRows().size(), 3);
    QTest::mouseClick(sidebar.jumpToButton(), Qt::LeftButton);
    QTest::mouseClick(sidebar.nowRow(), Qt::LeftButton);
    QTest::mouseClick(sidebar.markerRows().at(1), Qt::LeftButton);
    QTest::mouseClick(sidebar.taskChip(), Qt::LeftButton);
    QTest::mouseClick(sidebar.tagChip(QStringLiteral("読書")), Qt::LeftButton);
    QTest::mouseClick(sidebar.tagChip(QStringLiteral("travel")), Qt::LeftButton);
    // The timeline button jumps to the oldest note and the jump-to button to search, as the
    // expected list pairs them.
    QTest::mouseClick(sidebar.timelineButton(), Qt::LeftButton);
    QTest::mouseClick(sidebar.darkModeButton(), Qt::LeftButton);
    QTest::mouseClick(sidebar.settingsButton(), Qt::LeftButton);

    EXPECT_EQ(world.calls, (QStringList{"search", "now", "note:5", "tasks", "tag:<none>", "tag:travel", "oldest", "dark"}));
    EXPECT_EQ(settings.count(), 1);
    // Row text is the marker's label, not its number.
    EXPECT_EQ(sidebar.markerRows().at(1)->text(), QStringLiteral("2025年01月"));
}

TEST(JournalSidebar, ChosenChipIsOutlinedAndTheOthersDimmed)
{
    RecordingSidebar world;
    JournalSidebar::Values values = sampleValues();
    world.set(values);
    // With no tag selected every chip is at full opacity and none has an outline.
    for (ChipButton *chip : world.sidebar->tagChips()) {
        EXPECT_DOUBLE_EQ(chip->chipOpacity(), 1.0);
        EXPECT_FALSE(chip->hasOutline());
    }

    values.selectedTag = QStringLiteral("仕事");
    world.set(values);
    // Default values carry a theme; its accent is the outline colour of the chosen chip.
    const QColor accent = values.theme.accent();
    EXPECT_DOUBLE_EQ(world.sidebar->tagChip(QStringLiteral("仕事"))->chipOpacity(), 1.0);
    EXPECT_EQ(world.sidebar->tagChip(QStringLiteral("仕事"))->outline(), accent);
    for (const QString &tag : {QStringLiteral("読書"), QStringLiteral("travel")}) {
        // Chips other than the chosen one drop to 0.45 opacity with no outline.
        EXPECT_DOUBLE_EQ(world.sidebar->tagChip(tag)->chipOpacity(), 0.45);
        EXPECT_FALSE(world.sidebar->tagChip(tag)->hasOutline());
    }
    // The chips follow the tag list: a vanished tag has no chip, the order is the list's.
    values.tags = {QStringLiteral("travel"), QStringLiteral("仕事")};
    // A shorter list in another order removes the missing chip and puts travel first.
    world.set(values);
    ASSERT_EQ(world.sidebar->tagChips().size(), 2);
    EXPECT_EQ(world.sidebar->tagChips().at(0)->text(), QStringLiteral("travel"));
    EXPECT_EQ(world.sidebar->tagChip(QStringLiteral("読書")), nullptr);
}

TEST(JournalSidebar, TaskFilterWithNoOpenTaskLeftStaysOutlined)
{
    RecordingSidebar world;
    JournalSidebar::Values values;
    values.taskCount = 0;
    values.isTasksSelected = true;
    world.set(values);
    ChipButton *chip = world.sidebar->taskChip();
    EXPECT_TRUE(chip->isVisible());
    // The label is the count in parentheses: 0 gives "タスク (0)", 12 gives "タスク (12)".
    EXPECT_EQ(chip->text(), QStringLiteral("タスク (0)"));
    EXPECT_EQ(chip->outline(), values.theme.accent());
    EXPECT_EQ(chip->symbol(), QStringLiteral("checkmark.circle"));

    values.taskCount = 12;
    values.isTasksSelected = false;
    world.set(values);
    EXPECT_EQ(chip->text(), QStringLiteral("タスク (12)"));
    EXPECT_FALSE(chip->hasOutline());
}

TEST(JournalSidebar, RailHoldsNowAndOneRowPerMarker)
{
    RecordingSidebar world;
    // Empty values still give a Now row, always bold, and no marker rows.
    world.set(JournalSidebar::Values{});
    EXPECT_TRUE(world.sidebar->markerRows().isEmpty());
    EXPECT_EQ(world.sidebar->nowRow()->text(), QStringLiteral("Now"));
    EXPECT_TRUE(world.sidebar->nowRow()->isBold());

    world.set(sampleValues());
    QStringList labels;
    for (const SidebarRowButton *row : world.sidebar->markerRows())
        labels << row->text();
    EXPECT_EQ(labels, (QStringList{"2025/03/07", "2025年01月", "2024"}));
    // The Now row's lead colour is the accent of the default theme held in sampleValues.
    EXPECT_EQ(world.sidebar->nowRow()->leadColor(), sampleValues().theme.accent());
}

TEST(JournalSidebar, LightDarkIconFollowsTheTheme)
{
    RecordingSidebar world;
    JournalSidebar::Values values;
    // tokyo shows the moon symbol, newYork the sun.max symbol.
    values.theme = NarveloTheme::tokyo;
    world.set(values);
    EXPECT_EQ(world.sidebar->darkModeButton()->symbol(), QStringLiteral("moon"));
    values.theme = NarveloTheme::newYork;
    world.set(values);
    EXPECT_EQ(world.sidebar->darkModeButton()->symbol(), QStringLiteral("sun.max"));
    // Under newYork the sidebar palette's window colour is the system dark window background.
    EXPECT_EQ(world.sidebar->palette().color(QPalette::Window),
              SystemColors::color(SemanticColor::windowBackground, ColorScheme::dark));
}

TEST(JournalSidebar, KeyboardButtonOpensAndClosesTheHelp)
{
    RecordingSidebar world;
    world.set(JournalSidebar::Values{});
    JournalSidebar &sidebar = *world.sidebar;
    // Counts every open and close, including one started outside the sidebar.
    QSignalSpy changes(&sidebar, &JournalSidebar::shortcutHelpOpenChanged);
    EXPECT_EQ(sidebar.keyboardButton()->toolTip(), QStringLiteral("キーボードショートカット"));

    sidebar.keyboardButton()->click();
    ASSERT_TRUE(sidebar.shortcutHelpOpen());
    ASSERT_TRUE(sidebar.shortcutHelpPopup());
    EXPECT_TRUE(sidebar.shortcutHelpPopup()->isVisible());
    EXPECT_TRUE(sidebar.shortcutHelpPopup()->findChild<ShortcutHelpView *>());
    // It opens on the button's trailing side.
    EXPECT_GE(sidebar.shortcutHelpPopup()->geometry().left(),
              sidebar.keyboardButton()->mapToGlobal(QPoint(sidebar.keyboardButton()->width(), 0)).x());

    sidebar.keyboardButton()->click();
    EXPECT_FALSE(sidebar.shortcutHelpOpen());
    // The popup pointer is null only after an event-loop turn, so the popup goes away later than
    // the state change.
    runEventLoopTurn();
    EXPECT_FALSE(sidebar.shortcutHelpPopup());

    // Closed from outside (a click elsewhere): the state follows.
    sidebar.keyboardButton()->click();
    ASSERT_TRUE(sidebar.shortcutHelpPopup());
    // Closing the popup itself, as a click elsewhere would, must bring shortcutHelpOpen back to
    // false.
    sidebar.shortcutHelpPopup()->close();
    EXPECT_FALSE(sidebar.shortcutHelpOpen());
    // Four changes: open, close by button, open, close from outside.
    EXPECT_EQ(changes.count(), 4);
}

TEST(JournalSidebar, KeepsItsWidthWhateverTheWindow)
{
    RecordingSidebar world;
    world.set(sampleValues());
    // A narrow and a wide window both leave the sidebar at 168 pixels.
    for (const int width : {300, 1800}) {
        world.window.resize(width, 500);
        runEventLoopTurn();
        EXPECT_EQ(world.sidebar->width(), 168);
    }
}

// A month of daily notes in a short window: the middle scrolls, the footer stays in view and
// the window is not made taller.
TEST(JournalSidebar, LongRailInAShortWindowKeepsTheFooterInView)
{
    RecordingSidebar world;
    JournalSidebar::Values values = sampleValues();
    values.markers.clear();
    // 31 markers from day 31 down to day 1, each with its day as the number.
    for (int day = 31; day >= 1; --day)
        values.markers.append({QStringLiteral("n-%1").arg(day), QStringLiteral("2025/03/%1").arg(day), day});
    world.set(values);
    world.window.resize(600, 340);
    runEventLoopTurn();
    // A minimum height no larger than the window's means the sidebar does not force the window
    // taller.
    EXPECT_LE(world.sidebar->minimumSizeHint().height(), 340);
    EXPECT_EQ(world.sidebar->height(), 340);
    for (QWidget *part : {static_cast<QWidget *>(world.sidebar->timelineButton()),
                          static_cast<QWidget *>(world.sidebar->keyboardButton())}) {
        // Each footer part is mapped into sidebar coordinates and must end above the bottom
        // padding.
        const QRect inSidebar(part->mapTo(world.sidebar, QPoint(0, 0)), part->size());
        EXPECT_LE(inSidebar.bottom(), world.sidebar->height() - JournalSidebar::kPaddingY) << part->objectName().toStdString();
    }
    // The footer is not only in view but still takes clicks.
    QTest::mouseClick(world.sidebar->keyboardButton(), Qt::LeftButton);
    EXPECT_TRUE(world.sidebar->shortcutHelpOpen());
}

TEST(ShortcutHelpView, TenShortcutsInOrderInThePlatformsKeyTexts)
{
    const QList<ShortcutHelpView::Shortcut> &rows = ShortcutHelpView::shortcuts();
    QStringList titles;
    for (const auto &row : rows)
        titles << row.title;
    EXPECT_EQ(titles, (QStringList{"新規ノート", "トップへ移動", "検索", "取り消す", "やり直す", "カット", "コピー",
                                   "ペースト", "すべてを選択", "終了"}));
    EXPECT_EQ(rows.first().detail, QStringLiteral("右下の＋ボタンと同じ"));
    EXPECT_EQ(rows.last().detail, QStringLiteral("Narvelo を終了"));

    // The keys are the menu's own, written as the platform writes them.
    QMainWindow window;
    // MenuCommands creates its actions as children of the window, which is how findChildren
    // reaches them.
    MenuCommands menus(&window);
    const QList<QAction *> actions = window.findChildren<QAction *>();
    QStringList keys;
    for (const auto &row : rows) {
        keys << row.keys();
        // Rows are matched to actions by text, so each row title must equal its menu action's
        // text.
        const auto action = std::find_if(actions.cbegin(), actions.cend(), [&](QAction *a) { return a->text() == row.title; });
        ASSERT_NE(action, actions.cend()) << row.title.toStdString();
        EXPECT_EQ(row.sequence, (*action)->shortcut()) << row.title.toStdString();
    }
    // Putting the key texts in a set and comparing sizes shows no two rows share keys.
    EXPECT_EQ(keys.size(), QSet<QString>(keys.cbegin(), keys.cend()).size()) << "every row has keys of its own";
    EXPECT_FALSE(keys.join(QString()).contains(QChar(0x2318))) << "no Command sign on this platform";
    // The fifth row, やり直す, reads Ctrl+Shift+Z as the platform writes it.
    EXPECT_EQ(rows.at(4).keys(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z).toString(QKeySequence::NativeText));

    ShortcutHelpView view(ColorScheme::light);
    // Labels are found by object name; index 9 is the tenth and last row.
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("shortcutHelp.heading"))->text(), ShortcutHelpView::kHeading);
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("shortcutHelp.keys.9"))->text(), rows.last().keys());
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("shortcutHelp.title.9"))->text(), QStringLiteral("終了"));
}

TEST(NewNoteButton, ClickRunsTheActionOnce)
{
    NewNoteButton button(NarveloTheme::tokyo);
    button.show();
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.circleCentre().toPoint());
    EXPECT_EQ(clicks.count(), 1);
    // The shadow around the circle is not the button.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(button.toolTip(), QStringLiteral("新規ノート"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("新規ノート"));
}

TEST(NewNoteButton, HoverGrowsAndDeepensTheShadowAndLeavingRestoresThem)
{
    NewNoteButton button(NarveloTheme::tokyo);
    button.show();
    EXPECT_DOUBLE_EQ(button.scale(), 1.0);

    // Local, scene and global position are the same point.
    QEnterEvent enter(QPointF(30, 30), QPointF(30, 30), QPointF(30, 30));
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.isHovering());
    EXPECT_EQ(button.hoverAnimation()->duration(), 120);
    EXPECT_EQ(button.hoverAnimation()->easingCurve().type(), QEasingCurve::OutQuad);
    // Setting the time to the full 120 ms duration puts the animation at its end values without
    // waiting.
    button.hoverAnimation()->setCurrentTime(120);
    // At full hover: scale 1.06, shadow alpha 0.28, radius 7; at rest: 1.0, 0.18, 5.
    EXPECT_DOUBLE_EQ(button.scale(), 1.06);
    EXPECT_NEAR(button.shadowAlpha(), 0.28, 1e-9);
    EXPECT_DOUBLE_EQ(button.shadowRadius(), 7.0);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.isHovering());
    // After leave the same animation runs back; halfway, at 60 ms, the scale is still above 1.0.
    button.hoverAnimation()->setCurrentTime(60);
    EXPECT_GT(button.scale(), 1.0) << "eased back, not snapped";
    button.hoverAnimation()->setCurrentTime(120);
    EXPECT_DOUBLE_EQ(button.scale(), 1.0);
    EXPECT_NEAR(button.shadowAlpha(), 0.18, 1e-9);
    EXPECT_DOUBLE_EQ(button.shadowRadius(), 5.0);
}

TEST(NewNoteButton, PlusIsBlackOnlyOnTheLightAccents)
{
    for (const NarveloTheme theme : NarveloTheme::allCases()) {
        // Only seoul and cairo take a black plus; every other theme a white one.
        const bool black = theme == NarveloTheme::seoul || theme == NarveloTheme::cairo;
        NewNoteButton button(theme);
        EXPECT_EQ(button.plusColor(), black ? QColor(Qt::black) : QColor(Qt::white)) << theme.rawValue().toStdString();
    }
}

TEST(SymbolIcon, EverySymbolDrawsAndUnknownNamesDoNot)
{
    for (const char16_t *name : {u"bookmark", u"calendar", u"gearshape", u"sun.max", u"moon", u"keyboard",
                                 u"checkmark.circle", u"plus"}) {
        // 16 logical pixels at a device pixel ratio of 2.0 give a 32 by 32 pixmap.
        const QPixmap pixmap = SymbolIcon::pixmap(name, 16, Qt::red, 2.0);
        ASSERT_FALSE(pixmap.isNull()) << QString::fromUtf16(name).toStdString();
        EXPECT_EQ(pixmap.size(), QSize(32, 32));
        // Drawn in the colour asked for, nothing else.
        const QImage image = pixmap.toImage();
        bool inked = false;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only fully opaque pixels are checked, so blended edges may differ; at least one
                // must exist or the symbol drew nothing.
                if (pixel.alpha() == 255) {
                    inked = true;
                    EXPECT_EQ(pixel.rgb(), QColor(Qt::red).rgb());
                }
            }
        }
        EXPECT_TRUE(inked) << QString::fromUtf16(name).toStdString();
    }
    // An unknown name gives a null pixmap rather than a blank one.
    EXPECT_TRUE(SymbolIcon::pixmap(u"no.such.symbol", 16, Qt::red).isNull());
}

} // namespace
