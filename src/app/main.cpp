// The process entry: builds the services over the user's folders, then the shell.

#include "app/NarveloApplication.h"
#include "app/StaleTemporaries.h"
#include "attachments/AttachmentDownloader.h"
#include "attachments/AttachmentEnvironment.h"
#include "attachments/AttachmentRefs.h"
#include "attachments/AttachmentUploader.h"
#include "foundation/AppPaths.h"
#include "foundation/AppSettings.h"
#include "model/Note.h"
#include "model/NoteStore.h"
#include "output/AgentMirrorManager.h"
#include "output/BackupManager.h"
#include "sync/CloudSyncEngine.h"
#include "sync/CloudSyncKeychain.h"
#include "sync/SystemKeychain.h"
#include "sync/URLSessionSyncTransport.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeService.h"

#include <QApplication>
#include <QDateTime>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The data folder is named after the application alone ("~/.local/share/Narvelo").
    QApplication::setApplicationName(QStringLiteral("Narvelo"));
    // Fusion, so the theme's light or dark palette holds whatever the desktop uses.
    QApplication::setStyle(QStringLiteral("Fusion"));
    NarveloApplication::installJapaneseQtTexts();

    // Before anything writes: temporaries of writes a killed run left behind.
    StaleTemporaries::sweep(AppPaths::applicationSupport(), QDateTime::currentDateTimeUtc());

    AppSettings &settings = AppSettings::shared();
    ThemeService themes(settings);
    ThemeApplier applier(themes);

    NoteStore store;
    Note *note = store.loadOrCreate();

    SystemKeychain keychainBackend;
    CloudSyncKeychain keychain(keychainBackend);
    AttachmentEnvironment attachments;
    attachments.keychain = &keychain;
    AttachmentEnvironment::setShared(attachments);
    // Pending uploads resume without the user doing anything.
    AttachmentUploader::shared();

    URLSessionSyncTransport transport;
    CloudSyncEngine::Dependencies dependencies = CloudSyncEngine::wiredTo(store, keychain, transport, settings);
    // The engine reads the note the window edits, not a fresh copy from the database on
    // every poll.
    dependencies.readContent = [note] { return note->content(); };
    dependencies.attachmentRefs = AttachmentRefs::extract;
    CloudSyncEngine engine(std::move(dependencies));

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
    services.editorEnvironment.downloader = &AttachmentDownloader::shared();

    NarveloApplication shell(services);
    shell.launch();
    return app.exec();
}
