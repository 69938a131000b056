#pragma once

#include "app/JournalActions.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>

class QAction;
class QMainWindow;
class QMenu;
class QWindow;

// The menu bar of the main window: "ファイル" and "編集" with their items and shortcuts.
//
// 新規ノート, 検索 and トップへ移動 call the published JournalActions; they are enabled only
// while a set is published and the main window is the focus window (an open menu of its own
// counts as the main window). The editing items send undo, redo, cut, copy, paste or
// selectAll to the focus widget or the nearest of its parents that has that slot; when none
// has it, nothing happens. 設定… and 終了 only announce themselves; the application acts.
//
// Shortcuts act in the main window only. The only items with a shortcut are the nine
// titles of keepShortcut() and 終了; everything else added to the bar must stay without.
class MenuCommands : public QObject
{
    Q_OBJECT
public:
    // Fills the window's menu bar; the commands live as long as the window.
    explicit MenuCommands(QMainWindow *window);

    // The titles whose shortcuts are the application's own.
    static const QStringList &keepShortcut();
    // The platform's quit keys; Ctrl+Q where it names none (its generic and Windows
    // schemes), so that quitting has its key everywhere.
    static QList<QKeySequence> quitKeys();

    // Publishes the screen's commands, or clears them with nullopt.
    void setActions(std::optional<JournalActions> actions);
    bool hasActions() const { return m_actions.has_value(); }

    QMenu *fileMenu() const { return m_fileMenu; }
    QMenu *editMenu() const { return m_editMenu; }
    QAction *newNoteAction() const { return m_newNote; }
    QAction *settingsAction() const { return m_settings; }
    QAction *quitAction() const { return m_quit; }
    QAction *undoAction() const { return m_undo; }
    QAction *redoAction() const { return m_redo; }
    QAction *cutAction() const { return m_cut; }
    QAction *copyAction() const { return m_copy; }
    QAction *pasteAction() const { return m_paste; }
    QAction *selectAllAction() const { return m_selectAll; }
    QAction *searchAction() const { return m_search; }
    QAction *scrollToTopAction() const { return m_scrollToTop; }

    // Calls `slot` ("undo", "copy", …) on the focus widget or the nearest parent that has a
    // slot of that name without arguments; answers whether one took it.
    static bool sendToFocus(const char *slot);

signals:
    void settingsRequested();
    void quitRequested();

private:
    bool mainWindowHasFocus() const;
    void updateEnabled();
    void callAction(std::function<void()> JournalActions::*command);

    QPointer<QMainWindow> m_window;
    std::optional<JournalActions> m_actions;
    QMenu *m_fileMenu = nullptr;
    QMenu *m_editMenu = nullptr;
    QPointer<QAction> m_newNote;
    QAction *m_settings = nullptr;
    QAction *m_quit = nullptr;
    QAction *m_undo = nullptr;
    QAction *m_redo = nullptr;
    QAction *m_cut = nullptr;
    QAction *m_copy = nullptr;
    QAction *m_paste = nullptr;
    QAction *m_selectAll = nullptr;
    QPointer<QAction> m_search;
    QPointer<QAction> m_scrollToTop;
};
