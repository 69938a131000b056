#include "sync/CloudSyncEngine.h"

#include "foundation/AppPaths.h"
#include "foundation/FileErrorText.h"
#include "model/Note.h"
#include "model/NoteStore.h"
#include "sync/CloudSyncKeychain.h"
#include "sync/RelayProbe.h"
#include "sync/SyncStateFile.h"

#include <QDateTime>

// The application's wiring of the engine: the note store, the keychain, the state file
// beside the other data and the production waits.

CloudSyncEngine::Dependencies CloudSyncEngine::wiredTo(NoteStore &store, CloudSyncKeychain &keychain,
                                                       SyncTransport &transport, AppSettings &settings,
                                                       const QString &folder)
{
    QString dir = folder;
    if (dir.isEmpty()) {
        const QString root = AppPaths::applicationSupport();
        dir = root.isEmpty() ? QString() : root + QStringLiteral("/Narvelo");
    }
    if (!dir.isEmpty())
        AppPaths::ensurePrivateDir(dir);

    Dependencies d;
    d.transport = &transport;
    d.credentialsProvider = [&keychain] { return keychain.loadCredentials(); };
    // The note goes to the store's writer thread (a 10 MB note takes about 15 ms to write);
    // the state written after it waits for it there (noteOnDisk).
    d.readContent = [&store] {
        Note *note = store.loadOrCreate();
        if (note->hasUnsavedChanges())
            store.saveInBackground();
        return note->content();
    };
    d.readStoredContent = [&store] {
        store.takeFinishedWrites();
        return store.storedContent(store.loadOrCreate());
    };
    d.writeContent = [&store](const QString &text) {
        Note *note = store.loadOrCreate();
        note->setContent(text);
        note->setUpdatedAt(QDateTime::currentDateTimeUtc());
        store.saveInBackground(); // a failure is told by the store, and the state waits
    };
    d.noteOnDisk = [&store] { return store.onDisk(store.loadOrCreate()); };
    d.contentSourceHealthy = [&store] { return store.isHealthy(); };
    // Without a data folder there is nowhere to keep the state: the path stays empty and
    // every write of it fails (and is logged) instead of landing in the working folder.
    d.statePath = dir.isEmpty() ? QString() : dir + u'/' + SyncStateFile::kFileName;
    d.isProduction = true;
    d.settings = &settings;
    d.storeCredentials = [&keychain](const CloudSyncCredentials &credentials, QString *error) {
        const AtomicFile::Result result = keychain.storeCredentials(credentials);
        if (!result && error)
            *error = FileErrorText::describe(result.code, result.error);
        return bool(result);
    };
    d.makeProbe = [] { return RelayProbe::create(); };
    return d;
}

