#pragma once

#include "app/TimelineController.h"
#include "editor/EditorCoordinator.h"

#include <QMainWindow>
#include <QObject>

#include <functional>
#include <memory>

class AgentMirrorManager;
class AppSettings;
class BackupManager;
class JournalTimelineScreen;
class MenuCommands;
class Note;
class NoteStore;
class QLabel;
class SettingsWindow;
class TerminationSignals;
class ThemeService;

// The main window: closing it ends the application, whatever other window is open.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;

signals:
    void closeRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
};

// The application shell over the one note: the main window with its menus and the
// timeline screen, the start-up task and the quit sequence. It owns no service; the entry
// point (or a test) builds them and hands them in.
class NarveloApplication : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 480;
    static constexpr int kMinimumHeight = 360;

    struct Services
    {
        NoteStore *store = nullptr;
        AppSettings *settings = nullptr;
        ThemeService *themes = nullptr;
        BackupManager *backups = nullptr;
        AgentMirrorManager *mirror = nullptr;
        // Starts the sync engine; the start-up task calls it when "sync.cloud.enabled" is
        // true. Empty: there is no engine.
        std::function<void()> startSyncEngine;
        // Runs for every editor built (the sync engine's remote-apply announcement).
        std::function<void(EditorCoordinator &)> editorBuilt;
        EditorEnvironment editorEnvironment;
        // The current time and the section ids of the timeline; the real ones when empty.
        std::function<QDateTime()> now;
        std::function<QString()> generateId;
        // Builds the settings window's cloud sync tab; a placeholder page when empty.
        std::function<QWidget *(QWidget *parent)> makeCloudSyncTab;
        // Tells the user the note cannot be kept (a message box when empty).
        std::function<void(QWidget *parent, const QString &text)> warn;
    };

    explicit NarveloApplication(Services services, QObject *parent = nullptr);

    // The interface is Japanese throughout, Qt's own texts (the text fields' context menus,
    // dialog buttons) included, whatever the system language. Once per process; answers
    // whether Qt's Japanese texts were found.
    static bool installJapaneseQtTexts();
    ~NarveloApplication() override;

    Note &note() const { return *m_note; }
    MainWindow &mainWindow() const { return *m_window; }
    JournalTimelineScreen &screen() const { return *m_screen; }
    MenuCommands &menus() const { return *m_menus; }
    // The settings window once 設定… opened it; null before.
    SettingsWindow *settingsWindow() const { return m_settingsWindow.get(); }

    // Opens the settings window (one for the whole run), or raises it when it is open.
    void showSettings();
    // Brings the main window to the front (a second launch asked for it): shown again when
    // minimised, raised and made the active window.
    void bringToFront();

    // The start-up task, then the window on screen (which hands the note to the outputs).
    void launch();
    // Starts the sync engine when "sync.cloud.enabled" is true.
    void runStartupTask();
    // Everything typed reaches the disk, in this order: the editor commits its open card
    // editors (inline sessions, the tag popover's typed tag) and its pending edit,
    // the content reaction runs, the note is saved, then the backups and the mirror write
    // what still waits, so the last edit reaches all of them. Any number of times: the
    // session manager asks for it before a session ends, and the end may be cancelled.
    void commitPendingWork();
    // The end of the application (終了, a closed window, a termination signal): the commit
    // above, once; the window is hidden once the edits are taken in, before the writes.
    void runQuitSequence();
    // Ends the application: the quit sequence runs at once, while the window and its open
    // card editors still stand, and then the event loop is asked to end.
    void quit();
    // A termination signal ends the application through quit().
    void quitOn(TerminationSignals &termination);
    // At the process's end, once the event loop is over: the quit sequence (if it has not
    // run), the editor's last commit, and the window hidden and left for the process's end
    // to free. Taking a long note's document apart block by block costs hundreds of
    // milliseconds at 10 MB and writes nothing. While the editor still loads a note, the
    // window is taken apart as usual (its reading thread is waited for).
    void releaseWindowForExit();

signals:
    void settingsRequested();

private:
    // The first half of commitPendingWork: the open card editors and the pending edit go
    // into the note.
    void takeInPendingEdits();
    // The second half: the note saved while the backup and the mirror are written on their
    // threads, then waited for.
    void writePendingWork();
    void saveNote();
    void saveNoteInBackground();
    void showSaveResult(bool saved);
    QString storeWarningBanner() const;
    QString storeWarningDialog() const;

    Services m_services;
    Note *m_note = nullptr;
    MainWindow *m_window = nullptr;
    JournalTimelineScreen *m_screen = nullptr;
    MenuCommands *m_menus = nullptr;
    QLabel *m_saveError = nullptr;
    bool m_quitRan = false;
    std::unique_ptr<SettingsWindow> m_settingsWindow;
};
