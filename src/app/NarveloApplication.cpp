#include "app/NarveloApplication.h"

#include "app/ApplicationIdentity.h"
#include "app/EditorColumn.h"
#include "app/EditorPort.h"
#include "app/JournalTimelineScreen.h"
#include "app/MenuCommands.h"
#include "app/PopupQuitKeys.h"
#include "app/StoreErrorText.h"
#include "app/TerminationSignals.h"
#include "editor/EditorHost.h"
#include "foundation/AppSettings.h"
#include "editor/WindowPlacement.h"
#include "foundation/Log.h"
#include "model/Note.h"
#include "model/NoteStore.h"
#include "output/AgentMirrorManager.h"
#include "output/BackupManager.h"
#include "settings/ConcealedClipboard.h"
#include "settings/SettingsWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QIcon>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QMessageBox>
#include <QSessionManager>
#include <QTimer>
#include <QVBoxLayout>

void MainWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    emit closeRequested();
}

NarveloApplication::NarveloApplication(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    Q_ASSERT(m_services.store && m_services.settings && m_services.themes);
    m_note = m_services.store->loadOrCreate();

    m_window = new MainWindow();
    m_window->setWindowTitle(QStringLiteral("Narvelo"));
    // The window manager's task switcher and title bar show the application's icon, the
    // one of its menu entry, rather than a generic window.
    m_window->setWindowIcon(ApplicationIdentity::icon());
    m_window->setMinimumSize(kMinimumWidth, kMinimumHeight);
    m_window->resize(1100, 760);

    TimelineController::Services timeline;
    timeline.now = m_services.now;
    timeline.generateId = m_services.generateId;
    // After a pause in typing the write goes to the store's writer thread; the quit
    // sequence writes and waits.
    timeline.saveNote = [this] { saveNoteInBackground(); };
    if (BackupManager *backups = m_services.backups)
        timeline.backup = [backups](const QString &content) { backups->noteChanged(content); };
    if (AgentMirrorManager *mirror = m_services.mirror)
        timeline.mirror = [mirror](const QString &content) { mirror->noteChanged(content); };

    auto *central = new QWidget(m_window);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!m_services.store->isHealthy()) {
        auto *banner = new QLabel(storeWarningBanner(), central);
        banner->setObjectName(QStringLiteral("window.storeWarning"));
        banner->setWordWrap(true);
        banner->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(banner);
    }
    m_saveError = new QLabel(central);
    m_saveError->setObjectName(QStringLiteral("window.saveError"));
    m_saveError->setWordWrap(true);
    m_saveError->setContentsMargins(8, 8, 8, 8);
    m_saveError->hide();
    layout->addWidget(m_saveError);
    connect(m_services.store, &NoteStore::backgroundSaveFinished, this, &NarveloApplication::showSaveResult);

    m_screen = new JournalTimelineScreen(*m_note, *m_services.settings, *m_services.themes, std::move(timeline),
                                         m_services.editorEnvironment, central);
    layout->addWidget(m_screen, 1);
    m_window->setCentralWidget(central);
    m_screen->column().setEditorBuiltHook(m_services.editorBuilt);

    m_menus = new MenuCommands(m_window);
    connect(m_menus, &MenuCommands::settingsRequested, this, &NarveloApplication::settingsRequested);
    connect(this, &NarveloApplication::settingsRequested, this, &NarveloApplication::showSettings);
    connect(m_screen, &JournalTimelineScreen::settingsRequested, this, &NarveloApplication::settingsRequested);
    connect(m_menus, &MenuCommands::quitRequested, this, &NarveloApplication::quit, Qt::QueuedConnection);
    new PopupQuitKeys(m_menus->quitAction(), this);
    connect(m_screen, &JournalTimelineScreen::shown, this, [this] { m_menus->setActions(m_screen->journalActions()); });
    // There is no other way back to the note than this window: closing it ends the application.
    connect(m_window, &MainWindow::closeRequested, this, &NarveloApplication::quit, Qt::QueuedConnection);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &NarveloApplication::runQuitSequence);
#if QT_CONFIG(sessionmanager)
    // The desktop session is ending (log out, shut down): what is typed, in the note and in
    // any open card editor or sheet, is written now, as the session may end the process
    // without a quit. The signal calls commitPendingWork itself, the function the tests run.
    connect(qApp, &QGuiApplication::commitDataRequest, this, &NarveloApplication::commitPendingWork,
            Qt::DirectConnection);
#endif
}

bool NarveloApplication::installJapaneseQtTexts()
{
    static QTranslator *installed = nullptr;
    if (installed)
        return true;
    auto *texts = new QTranslator(qApp);
    if (!texts->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete texts;
        return false;
    }
    QCoreApplication::installTranslator(texts);
    installed = texts;
    return true;
}

NarveloApplication::~NarveloApplication()
{
    runQuitSequence();
    if (!m_window)
        return;
    m_menus->setActions(std::nullopt);
    // The window (and with it the editor and its last save) goes before the note.
    delete m_window;
}

void NarveloApplication::releaseWindowForExit()
{
    runQuitSequence();
    EditorHost *host = m_screen->column().editorHost();
    if (!m_window || (host && host->coordinator()->isLoading()))
        return;
    if (host)
        host->dismantle();
    m_menus->setActions(std::nullopt);
    m_window->hide();
    m_window = nullptr;
}

void NarveloApplication::showSettings()
{
    if (!m_settingsWindow) {
        SettingsWindow::Services services;
        services.settings = m_services.settings;
        services.themes = m_services.themes;
        services.backups = m_services.backups;
        services.mirror = m_services.mirror;
        services.makeCloudSyncTab = m_services.makeCloudSyncTab;
        m_settingsWindow = std::make_unique<SettingsWindow>(std::move(services));
    }
    // Over the main window and whole on its screen, each time it opens; where the window
    // manager would put it, it can land in a corner or partly off screen.
    if (!m_settingsWindow->isVisible())
        WindowPlacement::place(*m_settingsWindow, m_window->frameGeometry().center(), m_window);
    m_settingsWindow->present();
}

void NarveloApplication::bringToFront()
{
    // Quitting: the window went before the last writes and does not come back.
    if (m_quitRan || !m_window)
        return;
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void NarveloApplication::launch()
{
    runStartupTask();
    m_window->show();
    if (!m_services.store->isHealthy()) {
        QTimer::singleShot(0, this, [this] {
            const QString text = storeWarningDialog();
            if (m_services.warn)
                m_services.warn(m_window, text);
            else
                QMessageBox::warning(m_window, QStringLiteral("Narvelo"), text);
        });
    }
}

void NarveloApplication::runStartupTask()
{
    if (m_services.startSyncEngine && m_services.settings->boolean(QStringLiteral("sync.cloud.enabled"), false))
        m_services.startSyncEngine();
}

void NarveloApplication::runQuitSequence()
{
    if (m_quitRan)
        return;
    m_quitRan = true;
    QElapsedTimer timer;
    timer.start();
    m_screen->editorPort().commitPendingEdits();
    // The window goes as soon as nothing more can be typed into it: what is left is writing,
    // which needs no window (at 10 MB a backup still to be written takes a few hundred ms),
    // and the application is gone for the user from here on. The note's reaction to the
    // committed edit comes after, as it hands the note to the store's writer thread.
    if (m_window)
        m_window->hide();
    m_screen->timeline().flushContentReaction();
    writePendingWork();
    // A pairing string copied less than 90 s ago would outlive the process on the
    // clipboard (a clipboard manager even takes it over at exit).
    ConcealedClipboard::clearSharedIfStillOurs();
    // Quitting should take no visible time; when it does on some machine, this line says
    // whether the writes (and their disk syncs) are where it goes.
    qCInfo(lcApp).noquote() << "[app] quit: pending work written in" << timer.elapsed() << "ms";
}

void NarveloApplication::quit()
{
    runQuitSequence();
    QCoreApplication::quit();
}

void NarveloApplication::quitOn(TerminationSignals &termination)
{
    connect(&termination, &TerminationSignals::received, this, &NarveloApplication::quit, Qt::QueuedConnection);
}

void NarveloApplication::commitPendingWork()
{
    takeInPendingEdits();
    writePendingWork();
}

void NarveloApplication::takeInPendingEdits()
{
    m_screen->editorPort().commitPendingEdits();
    m_screen->timeline().flushContentReaction();
}

void NarveloApplication::writePendingWork()
{
    // The backup and the mirror are written on their own threads while the note is saved
    // here: at 10 MB each write (encoding, writing, syncing the disk) takes tens of ms, and
    // none depends on another.
    if (m_services.backups)
        m_services.backups->startPendingBackup();
    if (m_services.mirror)
        m_services.mirror->startPendingMirror();
    saveNote();
    if (m_services.backups)
        m_services.backups->flushPendingBackup();
    if (m_services.mirror)
        m_services.mirror->flushPendingMirror();
}

void NarveloApplication::saveNote()
{
    NoteStore &store = *m_services.store;
    // A store that could not read the note refuses on purpose; its banner says so.
    if (store.fetchFailed() || !m_note->hasUnsavedChanges())
        return;
    showSaveResult(store.save());
}

void NarveloApplication::saveNoteInBackground()
{
    NoteStore &store = *m_services.store;
    if (!store.fetchFailed() && m_note->hasUnsavedChanges())
        store.saveInBackground();
}

void NarveloApplication::showSaveResult(bool saved)
{
    if (saved) {
        m_saveError->hide();
        return;
    }
    const NoteStore &store = *m_services.store;
    m_saveError->setText(QStringLiteral("保存できませんでした。%1")
                             .arg(StoreErrorText::describe(store.lastProblem(), store.lastError())));
    m_saveError->show();
}

QString NarveloApplication::storeWarningBanner() const
{
    return m_services.store->isPersistent()
               ? QStringLiteral("ノートを読み込めませんでした。既存のノートを守るため、この間の変更は保存されません。")
               : QStringLiteral("ノートの保存場所を開けませんでした。この間の変更はアプリを終了すると失われます。");
}

QString NarveloApplication::storeWarningDialog() const
{
    const NoteStore &store = *m_services.store;
    const QString reason = store.isPersistent()
                               ? StoreErrorText::describe(store.lastProblem(), store.lastError())
                               : StoreErrorText::describe(store.openProblem(), store.openError());
    return store.isPersistent()
               ? QStringLiteral("ノートを読み込めませんでした。既存のノートを守るため、変更は保存されません。\n\n理由: %1").arg(reason)
               : QStringLiteral("ノートの保存場所を開けませんでした。変更はアプリを終了すると失われます。\n\n理由: %1").arg(reason);
}
