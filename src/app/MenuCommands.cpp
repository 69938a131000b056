/*
 * Builds the "ファイル" and "編集" menus on the main window's bar. New note, search and scroll to top
 * call through a stored copy of the published JournalActions. Their enabled state is recomputed
 * whenever the focus window changes or a new set is published. The editing items dispatch by slot
 * name along the focus widget's parent chain, and settings and quit are only re-emitted as
 * signals.
 */
#include "app/MenuCommands.h"

#include "editor/EditCommandTexts.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QWindow>

namespace {

QAction *addItem(QMenu *menu, const QString &title, const char *name, const QKeySequence &keys = {})
{
    QAction *action = menu->addAction(title);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(keys);
    // With WindowShortcut, a key fires only while the main window is the active window.
    action->setShortcutContext(Qt::WindowShortcut);
    // Titles never move the item elsewhere; only settings and quit have a platform place.
    action->setMenuRole(QAction::NoRole);
    return action;
}

} // namespace

QList<QKeySequence> MenuCommands::quitKeys()
{
    // Some platform key schemes define no Quit binding and return an empty list, so Ctrl+Q is
    // added.
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (keys.isEmpty())
        keys << QKeySequence(Qt::CTRL | Qt::Key_Q);
    return keys;
}

const QStringList &MenuCommands::keepShortcut()
{
    // Built once on first call. These nine titles match exactly the nine items given a shortcut in
    // the constructor, so the list and the constructor must change together.
    static const QStringList titles{
        QStringLiteral("新規ノート"), EditCommandTexts::undo(),    EditCommandTexts::redo(),
        EditCommandTexts::cut(),     EditCommandTexts::copy(),    EditCommandTexts::paste(),
        EditCommandTexts::selectAll(), QStringLiteral("検索"), QStringLiteral("トップへ移動"),
    };
    return titles;
}

// Parented to the window, so the commands are deleted with it. m_window is a QPointer and reads
// null once the window is gone.
MenuCommands::MenuCommands(QMainWindow *window)
    : QObject(window)
    , m_window(window)
{
    QMenuBar *bar = window->menuBar();

    m_fileMenu = bar->addMenu(QStringLiteral("ファイル"));
    m_fileMenu->setObjectName(QStringLiteral("menu.file"));
    m_newNote = addItem(m_fileMenu, QStringLiteral("新規ノート"), "menu.newNote", Qt::CTRL | Qt::Key_N);
    m_fileMenu->addSeparator();
    // This item has no shortcut, as the shortcut rule requires.
    m_settings = addItem(m_fileMenu, QStringLiteral("設定…"), "menu.settings");
    // Set after addItem, this role replaces the NoRole that addItem applied.
    m_settings->setMenuRole(QAction::PreferencesRole);
    m_fileMenu->addSeparator();
    m_quit = addItem(m_fileMenu, QStringLiteral("終了"), "menu.quit");
    // Replaces the empty shortcut from addItem with every platform quit key; the first key in the
    // list is the one shown.
    m_quit->setShortcuts(quitKeys());
    m_quit->setMenuRole(QAction::QuitRole);

    m_editMenu = bar->addMenu(QStringLiteral("編集"));
    m_editMenu->setObjectName(QStringLiteral("menu.edit"));
    m_undo = addItem(m_editMenu, EditCommandTexts::undo(), "menu.undo", Qt::CTRL | Qt::Key_Z);
    m_redo = addItem(m_editMenu, EditCommandTexts::redo(), "menu.redo", Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    m_editMenu->addSeparator();
    m_cut = addItem(m_editMenu, EditCommandTexts::cut(), "menu.cut", Qt::CTRL | Qt::Key_X);
    m_copy = addItem(m_editMenu, EditCommandTexts::copy(), "menu.copy", Qt::CTRL | Qt::Key_C);
    m_paste = addItem(m_editMenu, EditCommandTexts::paste(), "menu.paste", Qt::CTRL | Qt::Key_V);
    m_selectAll = addItem(m_editMenu, EditCommandTexts::selectAll(), "menu.selectAll", Qt::CTRL | Qt::Key_A);
    m_editMenu->addSeparator();
    m_search = addItem(m_editMenu, QStringLiteral("検索"), "menu.search", Qt::CTRL | Qt::Key_F);
    m_editMenu->addSeparator();
    m_scrollToTop = addItem(m_editMenu, QStringLiteral("トップへ移動"), "menu.scrollToTop", Qt::CTRL | Qt::Key_T);

    // A pointer to a JournalActions member lets one helper serve all three items.
    connect(m_newNote, &QAction::triggered, this, [this] { callAction(&JournalActions::newNote); });
    connect(m_search, &QAction::triggered, this, [this] { callAction(&JournalActions::focusSearch); });
    connect(m_scrollToTop, &QAction::triggered, this, [this] { callAction(&JournalActions::scrollToTop); });
    connect(m_settings, &QAction::triggered, this, &MenuCommands::settingsRequested);
    connect(m_quit, &QAction::triggered, this, &MenuCommands::quitRequested);
    // Each name must match a slot or invokable method with no arguments on some widget in the
    // focus chain, or the item does nothing.
    const std::pair<QAction *, const char *> sends[] = {
        {m_undo, "undo"}, {m_redo, "redo"},   {m_cut, "cut"},
        {m_copy, "copy"}, {m_paste, "paste"}, {m_selectAll, "selectAll"},
    };
    for (const auto &[action, slot] : sends)
        connect(action, &QAction::triggered, this, [slot = slot] { sendToFocus(slot); });

    // For example, when the settings window takes focus, the three journal items turn disabled;
    // they turn enabled again when the main window regains focus.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &MenuCommands::updateEnabled);
    // Nothing has been published yet, so the three journal items start disabled.
    updateEnabled();
}

void MenuCommands::setActions(std::optional<JournalActions> actions)
{
    m_actions = std::move(actions);
    // Clearing the actions with nullopt disables the items at once, even before focus changes.
    updateEnabled();
}

bool MenuCommands::mainWindowHasFocus() const
{
    const QWindow *focus = QGuiApplication::focusWindow();
    if (!m_window || !focus)
        return false;
    if (focus == m_window->windowHandle())
        return true;
    // A menu opened from the bar may take the focus while it is open; the window it belongs
    // to stays the active one, and its commands must stay served.
    const QWidget *popup = QApplication::activePopupWidget();
    // Both conditions are needed: the popup must hold the focus window, and the active window must
    // still be this main window. A popup of another window fails the second test.
    return popup && popup->windowHandle() == focus && QApplication::activeWindow() == m_window;
}

void MenuCommands::updateEnabled()
{
    // Both conditions are needed: actions must be published and the main window must hold focus.
    const bool served = m_actions.has_value() && mainWindowHasFocus();
    // Weak: the window may delete its menu bar before these commands.
    for (QAction *action : {m_newNote.data(), m_search.data(), m_scrollToTop.data()}) {
        if (action)
            action->setEnabled(served);
    }
}

void MenuCommands::callAction(std::function<void()> JournalActions::*command)
{
    // The item's state is what the user saw; the focus may already be on its way back from
    // the closed menu. A command may publish new actions or clear them, so it runs from its
    // own copy.
    if (!m_actions)
        return;
    const std::function<void()> call = (*m_actions).*command;
    // A member left empty in the published set makes its item do nothing.
    if (call)
        call();
}

bool MenuCommands::sendToFocus(const char *slot)
{
    // For example, "copy" becomes the signature "copy()", the form indexOfMethod looks up.
    const QByteArray signature = QMetaObject::normalizedSignature(QByteArray(slot) + "()");
    // With no focus widget the loop never runs and the call answers false.
    for (QObject *object = QApplication::focusWidget(); object; object = object->parent()) {
        const int index = object->metaObject()->indexOfMethod(signature.constData());
        if (index < 0)
            continue;
        const QMetaMethod method = object->metaObject()->method(index);
        // This skips signals and constructors that happen to share the signature; only slots and
        // invokable methods are called.
        if (method.methodType() != QMetaMethod::Slot && method.methodType() != QMetaMethod::Method)
            continue;
        // The first object in the chain with a match takes the call, and objects further up are
        // not tried. The call runs directly, because sender and receiver are on the GUI thread.
        return QMetaObject::invokeMethod(object, slot);
    }
    return false;
}
