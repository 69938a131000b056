/*
 * Checks the menu bar that MenuCommands builds on a main window: the titles, separators, object
 * names and shortcuts of the two menus, and which items are enabled before and after journal
 * commands are published with setActions. It also checks how triggering an item reaches those
 * commands or the settings and quit signals, and how editing items reach the focused widget or its
 * first parent with a matching slot. Each test starts from the fixture's shown, active window,
 * whose central widget is a line edit. Counters in the fixture record which command ran. Some
 * tests activate a second window to show that the command items act only while the main window is
 * active.
 */
#include "app/MenuCommands.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A parent that answers copy() for the plain children inside it.
class CopyTaker : public QWidget
{
    Q_OBJECT
public:
    // Counts calls of the slot, so a test can see whether a forwarded copy reached this parent.
    int copies = 0;
public slots:
    // The slot that a forwarded copy must find when the focused child has no copy slot of its own.
    void copy() { ++copies; }
signals:
    // A signal that shares an editing command's name, used to show that forwarding does not treat
    // signals as handlers.
    void paste();
};

// A main window with its menu bar, shown and active, plus counters behind a published set
// of commands.
class MenuCommandsTest : public ::testing::Test
{
protected:
    // Each test gets a fresh window that is shown and active, because the command items are
    // expected to be disabled while another window is active. MenuCommands takes the window as its
    // parent, and the window is freed through the unique_ptr.
    void SetUp() override
    {
        window = std::make_unique<QMainWindow>();
        commands = new MenuCommands(window.get());
        // The window takes ownership of the field through setCentralWidget, so the field is never
        // deleted here.
        field = new QLineEdit;
        window->setCentralWidget(field);
        window->resize(480, 360);
        window->show();
        activate(window.get());
    }

    // ASSERT_TRUE in a void helper returns only from the helper, not from the test, but gtest
    // still records the failure.
    static void activate(QWidget *widget)
    {
        widget->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(widget));
    }

    // Builds a command set whose three commands only bump the fixture's counters. The lambdas
    // capture this, so the set must not outlive the fixture.
    JournalActions counting()
    {
        JournalActions actions;
        actions.focusSearch = [this] { ++searches; };
        actions.newNote = [this] { ++newNotes; };
        actions.scrollToTop = [this] { ++scrolls; };
        return actions;
    }

    // These three items depend on published commands; every other item is expected to work without
    // them.
    QList<QAction *> callbackItems() const
    {
        return {commands->newNoteAction(), commands->searchAction(), commands->scrollToTopAction()};
    }

    // Every action of the bar and its menus, submenus included.
    QList<QAction *> allActions() const
    {
        // A breadth-first walk: each menu's own bar action is collected along with its items. For
        // two menus of 5 and 11 entries this yields 2 + 16 = 18 actions.
        QList<QAction *> found;
        QList<QAction *> pending = window->menuBar()->actions();
        while (!pending.isEmpty()) {
            QAction *action = pending.takeFirst();
            found << action;
            if (action->menu())
                pending << action->menu()->actions();
        }
        return found;
    }

    std::unique_ptr<QMainWindow> window;
    MenuCommands *commands = nullptr;
    QLineEdit *field = nullptr;
    int searches = 0;
    int newNotes = 0;
    int scrolls = 0;
};

// Marks a separator row in the expected tables; no real title uses it.
const QString kSeparator = QStringLiteral("—");

struct Item
{
    QString title; // kSeparator for a separator
    // The expected object name, left empty for separators, which are not compared by name.
    const char *name;
    QKeySequence keys;
    // The shortcut as native text, compared only outside macOS because the test skips that check
    // there.
    const char *nativeText;
};

} // namespace

TEST_F(MenuCommandsTest, menusItemsSeparatorsAndShortcuts)
{
    // Expected rows in bar order with separators included, so the File menu has 5 entries and the
    // Edit menu has 11.
    const struct
    {
        QString menu;
        QList<Item> items;
    } menus[] = {
        {QStringLiteral("ファイル"),
         {
             {QStringLiteral("新規ノート"), "menu.newNote", QKeySequence(Qt::CTRL | Qt::Key_N), "Ctrl+N"},
             {kSeparator, "", {}, ""},
             {QStringLiteral("設定…"), "menu.settings", {}, ""},
             {kSeparator, "", {}, ""},
             {QStringLiteral("終了"), "menu.quit", QKeySequence(Qt::CTRL | Qt::Key_Q), "Ctrl+Q"},
         }},
        {QStringLiteral("編集"),
         {
             {QStringLiteral("取り消す"), "menu.undo", QKeySequence(Qt::CTRL | Qt::Key_Z), "Ctrl+Z"},
             {QStringLiteral("やり直す"), "menu.redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "Ctrl+Shift+Z"},
             {kSeparator, "", {}, ""},
             {QStringLiteral("カット"), "menu.cut", QKeySequence(Qt::CTRL | Qt::Key_X), "Ctrl+X"},
             {QStringLiteral("コピー"), "menu.copy", QKeySequence(Qt::CTRL | Qt::Key_C), "Ctrl+C"},
             {QStringLiteral("ペースト"), "menu.paste", QKeySequence(Qt::CTRL | Qt::Key_V), "Ctrl+V"},
             {QStringLiteral("すべてを選択"), "menu.selectAll", QKeySequence(Qt::CTRL | Qt::Key_A), "Ctrl+A"},
             {kSeparator, "", {}, ""},
             {QStringLiteral("検索"), "menu.search", QKeySequence(Qt::CTRL | Qt::Key_F), "Ctrl+F"},
             {kSeparator, "", {}, ""},
             {QStringLiteral("トップへ移動"), "menu.scrollToTop", QKeySequence(Qt::CTRL | Qt::Key_T), "Ctrl+T"},
         }},
    };
    const QList<QAction *> bar = window->menuBar()->actions();
    ASSERT_EQ(bar.size(), int(std::size(menus)));
    for (int m = 0; m < bar.size(); ++m) {
        const auto &expected = menus[m];
        ASSERT_TRUE(bar[m]->menu());
        EXPECT_EQ(bar[m]->text(), expected.menu);
        const QList<QAction *> items = bar[m]->menu()->actions();
        ASSERT_EQ(items.size(), expected.items.size()) << expected.menu.toStdString();
        for (int i = 0; i < items.size(); ++i) {
            const Item &item = expected.items[i];
            const std::string where = expected.menu.toStdString() + " #" + std::to_string(i);
            if (item.title == kSeparator) {
                EXPECT_TRUE(items[i]->isSeparator()) << where;
                continue;
            }
            EXPECT_FALSE(items[i]->isSeparator()) << where;
            EXPECT_EQ(items[i]->text(), item.title) << where;
            EXPECT_EQ(items[i]->objectName(), QString::fromLatin1(item.name)) << where;
            EXPECT_EQ(items[i]->shortcut(), item.keys) << where;
            // Exactly one key sequence when one is expected and none otherwise, so no item carries
            // extra alternates.
            EXPECT_EQ(items[i]->shortcuts().size(), item.keys.isEmpty() ? 0 : 1) << where;
            // Window context lets the keys act anywhere in the main window, not only inside an
            // open menu.
            EXPECT_EQ(items[i]->shortcutContext(), Qt::WindowShortcut) << where;
#ifndef Q_OS_MACOS
            EXPECT_EQ(items[i]->shortcut().toString(QKeySequence::NativeText), QString::fromLatin1(item.nativeText))
                << where;
#endif
        }
    }
    // The accessors name the same items.
    EXPECT_EQ(commands->fileMenu(), bar[0]->menu());
    EXPECT_EQ(commands->editMenu(), bar[1]->menu());
    // findChild by object name must return the accessor's own action, so no other child of the
    // window can be found first under the same name.
    for (QAction *action : {commands->newNoteAction(), commands->settingsAction(), commands->quitAction(),
                            commands->undoAction(), commands->redoAction(), commands->cutAction(),
                            commands->copyAction(), commands->pasteAction(), commands->selectAllAction(),
                            commands->searchAction(), commands->scrollToTopAction()})
        EXPECT_EQ(window->findChild<QAction *>(action->objectName()), action) << action->text().toStdString();
}

// The titles that carry shortcuts must equal keepShortcut plus Quit. Nine kept titles plus Quit
// make the ten shortcuts in the menu table.
TEST_F(MenuCommandsTest, onlyTheKeptTitlesAndQuitHaveShortcuts)
{
    QStringList withShortcut;
    for (QAction *action : allActions()) {
        if (action->shortcuts().isEmpty())
            continue;
        withShortcut << action->text();
        // Quit is accepted by identity rather than by title, since it is not in the kept list.
        const bool kept = MenuCommands::keepShortcut().contains(action->text()) || action == commands->quitAction();
        EXPECT_TRUE(kept) << action->text().toStdString();
    }
    QStringList expected = MenuCommands::keepShortcut();
    expected << QStringLiteral("終了");
    withShortcut.sort();
    expected.sort();
    EXPECT_EQ(withShortcut, expected);
    EXPECT_EQ(MenuCommands::keepShortcut().size(), 9);
    EXPECT_TRUE(commands->settingsAction()->shortcuts().isEmpty());
}

// Until commands are published, only the three command items are disabled. Menu titles and
// separators, which allActions also returns, are expected to stay enabled.
TEST_F(MenuCommandsTest, callbackItemsNeedPublishedActions)
{
    for (QAction *action : callbackItems())
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    for (QAction *action : allActions()) {
        if (!callbackItems().contains(action)) {
            EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
        }
    }
    // A disabled item does nothing, also when triggered directly.
    for (QAction *action : callbackItems())
        action->trigger();

    // Publishing enables the command items; passing nullopt withdraws the set and disables them
    // again.
    commands->setActions(counting());
    EXPECT_TRUE(commands->hasActions());
    for (QAction *action : callbackItems())
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    commands->setActions(std::nullopt);
    for (QAction *action : callbackItems()) {
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
        action->trigger();
    }
    // The counters stay at zero, so none of the triggers made while the items were disabled ran a
    // command.
    EXPECT_EQ(newNotes + searches + scrolls, 0);
}

TEST_F(MenuCommandsTest, eachCallbackItemCallsItsCommandOnce)
{
    commands->setActions(counting());
    const struct
    {
        QAction *action;
        int newNotes, searches, scrolls;
    } cases[] = {
        {commands->newNoteAction(), 1, 0, 0},
        {commands->searchAction(), 0, 1, 0},
        {commands->scrollToTopAction(), 0, 0, 1},
    };
    for (const auto &c : cases) {
        // The counters are reset so that each row sees only the effect of its own trigger.
        newNotes = searches = scrolls = 0;
        c.action->trigger();
        EXPECT_EQ(newNotes, c.newNotes) << c.action->text().toStdString();
        EXPECT_EQ(searches, c.searches) << c.action->text().toStdString();
        EXPECT_EQ(scrolls, c.scrolls) << c.action->text().toStdString();
    }
}

TEST_F(MenuCommandsTest, theCommandsCurrentWhenChosenAreCalled)
{
    int earlier = 0;
    JournalActions first;
    first.newNote = [&earlier] { ++earlier; };
    // setActions replaces the earlier set, so its newNote is expected never to run.
    commands->setActions(first);
    commands->setActions(counting());
    commands->newNoteAction()->trigger();
    EXPECT_EQ(earlier, 0);
    EXPECT_EQ(newNotes, 1);

    // A command that withdraws the set it came from finishes safely.
    JournalActions withdrawing;
    // This command withdraws its own set while it runs. It must still finish its increment, and
    // afterwards the item must be disabled.
    withdrawing.scrollToTop = [this] {
        commands->setActions(std::nullopt);
        ++scrolls;
    };
    commands->setActions(withdrawing);
    commands->scrollToTopAction()->trigger();
    EXPECT_EQ(scrolls, 1);
    EXPECT_FALSE(commands->scrollToTopAction()->isEnabled());

    // A published set with an empty command enables the item, which then does nothing.
    commands->setActions(JournalActions{});
    EXPECT_TRUE(commands->searchAction()->isEnabled());
    commands->searchAction()->trigger();
}

TEST_F(MenuCommandsTest, settingsAndQuitAnnounceThemselves)
{
    // Each item is expected to emit only its own signal, exactly once per trigger.
    QSignalSpy settings(commands, &MenuCommands::settingsRequested);
    QSignalSpy quit(commands, &MenuCommands::quitRequested);
    commands->settingsAction()->trigger();
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(quit.count(), 0);
    commands->quitAction()->trigger();
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(quit.count(), 1);
}

TEST_F(MenuCommandsTest, editingItemsReachTheFocusWidget)
{
    field->setText(QStringLiteral("今日のメモ"));
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Clearing first ensures that any clipboard text can only have come from the copy or cut that
    // follows.
    clipboard->clear();

    commands->selectAllAction()->trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("今日のメモ"));
    commands->copyAction()->trigger();
    EXPECT_EQ(clipboard->text(), QStringLiteral("今日のメモ"));
    EXPECT_EQ(field->text(), QStringLiteral("今日のメモ"));

    clipboard->clear();
    commands->cutAction()->trigger();
    EXPECT_EQ(clipboard->text(), QStringLiteral("今日のメモ"));
    EXPECT_TRUE(field->text().isEmpty());

    commands->pasteAction()->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("今日のメモ"));
    // Undo reverts the paste and leaves the field empty; redo puts the text back.
    commands->undoAction()->trigger();
    EXPECT_TRUE(field->text().isEmpty());
    commands->redoAction()->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("今日のメモ"));
}

TEST_F(MenuCommandsTest, editingItemsWalkUpToTheFirstParentWithTheSlot)
{
    auto *taker = new CopyTaker;
    auto *button = new QPushButton(QStringLiteral("x"), taker);
    // StrongFocus makes setFocus reliably make the button the focus widget.
    button->setFocusPolicy(Qt::StrongFocus);
    window->setCentralWidget(taker);
    button->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), button);

    commands->copyAction()->trigger();
    EXPECT_EQ(taker->copies, 1);
    // sendToFocus reports whether some widget on the parent chain answered; here it is the taker,
    // for a second copy.
    EXPECT_TRUE(MenuCommands::sendToFocus("copy"));
    EXPECT_EQ(taker->copies, 2);
    // A signal of that name is not a handler; nobody has undo: both go unanswered.
    QSignalSpy pastes(taker, &CopyTaker::paste);
    EXPECT_FALSE(MenuCommands::sendToFocus("paste"));
    EXPECT_EQ(pastes.count(), 0);
    EXPECT_FALSE(MenuCommands::sendToFocus("undo"));
    commands->undoAction()->trigger();
    commands->pasteAction()->trigger();
    EXPECT_EQ(pastes.count(), 0);
    EXPECT_EQ(taker->copies, 2);
}

// Another active window disables the command items even though a set is published. Editing and
// settings items stay enabled, and reactivating the main window enables the command items again.
TEST_F(MenuCommandsTest, anotherActiveWindowDisablesTheCallbackItems)
{
    commands->setActions(counting());
    QWidget other;
    other.resize(200, 200);
    other.show();
    activate(&other);
    for (QAction *action : callbackItems()) {
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
        action->trigger();
    }
    EXPECT_TRUE(commands->undoAction()->isEnabled());
    EXPECT_TRUE(commands->settingsAction()->isEnabled());
    EXPECT_EQ(newNotes + searches + scrolls, 0);

    activate(window.get());
    for (QAction *action : callbackItems())
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
}

TEST_F(MenuCommandsTest, anOpenMenuKeepsTheCommandsServed)
{
    commands->setActions(counting());
    // A popup menu is a window of its own, yet while it is open the command items must stay
    // enabled.
    commands->editMenu()->popup(window->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(commands->editMenu()));
    for (QAction *action : callbackItems())
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    // Chosen with the mouse: the menu closes before the item acts.
    QMenu *menu = commands->editMenu();
    // Clicks the middle of the search item's rectangle in the open menu.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(commands->searchAction()).center());
    EXPECT_EQ(searches, 1);
    EXPECT_FALSE(menu->isVisible());
}

TEST_F(MenuCommandsTest, shortcutKeysActInTheActiveMainWindowOnly)
{
    commands->setActions(counting());
    field->setFocus();
    const struct
    {
        Qt::Key key;
        int *counter;
    } cases[] = {
        {Qt::Key_N, &newNotes},
        {Qt::Key_F, &searches},
        {Qt::Key_T, &scrolls},
    };
    for (const auto &c : cases) {
        // Reading the counter first lets each row expect exactly one more call.
        const int before = *c.counter;
        QTest::keyClick(field, c.key, Qt::ControlModifier);
        EXPECT_EQ(*c.counter, before + 1) << c.key;
    }
    EXPECT_EQ(newNotes + searches + scrolls, 3);

    QWidget other;
    other.resize(200, 200);
    other.show();
    activate(&other);
    for (const auto &c : cases) {
        // With another window active, the keys sent to either window must run nothing, so the
        // total stays at 3.
        QTest::keyClick(window.get(), c.key, Qt::ControlModifier);
        QTest::keyClick(&other, c.key, Qt::ControlModifier);
    }
    EXPECT_EQ(newNotes + searches + scrolls, 3);

    QSignalSpy quit(commands, &MenuCommands::quitRequested);
    activate(window.get());
    // After the main window is active again, Ctrl+Q still reaches quit.
    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 1);
}

#include "MenuCommandsTest.moc"
