// The process entry: builds the services over the user's folders, then the shell.

#include "app/ApplicationIdentity.h"
#include "app/EditorColumn.h"
#include "app/JournalTimelineScreen.h"
#include "app/NarveloApplication.h"
#include "app/SingleInstance.h"
#include "app/StaleTemporaries.h"
#include "app/StartReport.h"
#include "app/StdinTyping.h"
#include "app/TerminationSignals.h"
#include "app/TimelineController.h"
#include "attachments/AttachmentDownloader.h"
#include "attachments/AttachmentEnvironment.h"
#include "attachments/AttachmentMigrationDriver.h"
#include "attachments/AttachmentRefs.h"
#include "attachments/AttachmentUploader.h"
#include "editor/EditorHost.h"
#include "editor/NoteTextView.h"
#include "foundation/AppPaths.h"
#include "foundation/AppSettings.h"
#include "model/NoteStore.h"
#include "output/AgentMirrorManager.h"
#include "output/BackupManager.h"
#include "settings/CloudSyncSettingsTab.h"
#include "sync/CloudSyncEngine.h"
#include "sync/CloudSyncKeychain.h"
#include "sync/SystemKeychain.h"
#include "sync/URLSessionSyncTransport.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeService.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The application's services and window, from the settings to the last write; they are all
// gone when this returns.
int run(QApplication &app, TerminationSignals &termination, const QMetaObject::Connection &earlyQuit,
        SingleInstance &instance, NoteStore &store)
{
    AppSettings &settings = AppSettings::shared();
    ThemeService themes(settings);
    ThemeApplier applier(themes);

    SystemKeychain keychainBackend;
    CloudSyncKeychain keychain(keychainBackend);
    AttachmentEnvironment attachments;
    attachments.keychain = &keychain;
    AttachmentEnvironment::setShared(attachments);
    // Pending uploads resume without the user doing anything.
    AttachmentUploader::shared();

    URLSessionSyncTransport transport;
    // The engine reads the note the window edits: the text on disk for its poll, the note
    // written first for everything else (see CloudSyncEngine::wiredTo).
    CloudSyncEngine::Dependencies dependencies = CloudSyncEngine::wiredTo(store, keychain, transport, settings);
    dependencies.attachmentRefs = AttachmentRefs::extract;
    dependencies.migrateLegacyAttachments = [](CloudSyncEngine &engine) {
        AttachmentMigrationDriver::Dependencies migration;
        migration.backup = [](const QString &content) { return BackupManager::shared().backupNow(content); };
        AttachmentMigrationDriver(std::move(migration)).run(engine);
    };
    CloudSyncEngine engine(std::move(dependencies));

    // Coming back to the window is when a user looks for the sync: a relay that is waiting
    // out its back-off is tried at once.
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &engine, [&engine](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            engine.retryNow();
    });

    // The engine needs the credentials, which the keychain hands over asynchronously.
    bool startWanted = false;
    keychain.load([&] {
        if (startWanted)
            engine.start();
    });

    NarveloApplication::Services services;
    services.store = &store;
    services.settings = &settings;
    services.themes = &themes;
    services.backups = &BackupManager::shared();
    services.mirror = &AgentMirrorManager::shared();
    services.startSyncEngine = [&] {
        if (keychain.isLoaded())
            engine.start();
        else
            startWanted = true;
    };
    services.editorBuilt = [&engine](EditorCoordinator &coordinator) {
        coordinator.followRemoteApply(&engine, &CloudSyncEngine::willApplyRemote);
    };
    services.makeCloudSyncTab = [&](QWidget *parent) -> QWidget * {
        return CloudSyncSettingsTab::make(engine, keychain, settings, &AttachmentUploader::shared(),
                                          &AttachmentDownloader::shared(), parent);
    };
    services.editorEnvironment.downloader = &AttachmentDownloader::shared();

    NarveloApplication shell(services);
    // From here on the shell ends the application: its card editors are committed first.
    QObject::disconnect(earlyQuit);
    shell.quitOn(termination);
    QObject::connect(&instance, &SingleInstance::activationRequested, &shell, &NarveloApplication::bringToFront);
    // Made before the window is shown, so its first paint is seen.
    std::unique_ptr<StartReport> report;
    if (StartReport::isRequested()) {
        report = std::make_unique<StartReport>([&shell]() -> QAbstractScrollArea * {
            EditorHost *host = shell.screen().column().editorHost();
            return host ? host->textView() : nullptr;
        });
        report->setSearchOpener([&shell] { shell.screen().timeline().openSearch(); });
    }
    shell.launch();
    std::unique_ptr<StdinTyping> typing;
    if (StdinTyping::isRequested()) {
        typing = std::make_unique<StdinTyping>([&shell]() -> QWidget * {
            EditorHost *host = shell.screen().column().editorHost();
            return host ? host->textView() : nullptr;
        });
    }
    const int status = app.exec();
    // Everything is written by now; the window is left for the process's end to free.
    shell.releaseWindowForExit();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // A termination signal ends the application the way 終了 does, so what was typed is
    // written first. Installed before anything slow, so that no early signal is lost.
    TerminationSignals termination;
    const QMetaObject::Connection earlyQuit = QObject::connect(
        &termination, &TerminationSignals::received, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // The data folder is named after the application alone ("~/.local/share/Narvelo"); the
    // window carries the icon and the desktop entry's id, so the desktop shows it as Narvelo.
    ApplicationIdentity::apply();

    // One application per data folder: a second launch brings the running one to the front
    // and ends before it touches the store, the sync state or the temporaries of its writes.
    auto instance = std::make_unique<SingleInstance>(AppPaths::applicationSupport());
    const SingleInstance::Claim claim = instance->claim();
    if (claim == SingleInstance::Claim::handedOver)
        return 0;
    std::unique_ptr<NoteStore> store;
    if (claim != SingleInstance::Claim::ownerSilent) {
        // Before anything writes: temporaries of writes a killed run left behind.
        StaleTemporaries::sweep(AppPaths::applicationSupport(), QDateTime::currentDateTimeUtc());
        // Opened this early because it starts reading the note at once, beside the rest of
        // the setup (at 10 MB the read is the longest part of the start).
        store = std::make_unique<NoteStore>();
    }

    // Fusion, so the theme's light or dark palette holds whatever the desktop uses.
    QApplication::setStyle(QStringLiteral("Fusion"));
    NarveloApplication::installJapaneseQtTexts();
    if (!store) {
        QMessageBox::warning(nullptr, QStringLiteral("Narvelo"), SingleInstance::silentOwnerText());
        return 1;
    }

    const int status = run(app, termination, earlyQuit, *instance, *store);
    store.reset();
    // The next launch may own the data folder from here on.
    instance.reset();
    // Every service has ended by now: the note saved and its store closed, the backup and
    // the mirror on disk, the last sync state written, the instance's socket removed (the
    // settings are written as they change; the shared services are never taken apart).
    // What is left is Qt taking itself apart and freeing memory piece by piece, which the
    // end of the process does at once, unless this application holds the clipboard: Qt
    // hands a copied text to the desktop's clipboard manager as it takes itself apart, and
    // what the user copied last must outlive the application.
    if (QGuiApplication::clipboard()->ownsClipboard())
        return status;
    std::fflush(nullptr);
    std::_Exit(status);
}


