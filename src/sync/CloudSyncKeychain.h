#pragma once

#include "foundation/AtomicFile.h"
#include "sync/CloudSyncCredentials.h"
#include "sync/KeychainBackend.h"

#include <QObject>

#include <functional>
#include <optional>


// Where the sync credentials live: the desktop keychain (service "narvelo.cloudsync", key
// "credentials") and an owner-only fallback file "cloudsync-credentials.json" in the
// "Narvelo" folder of the application data. The keychain answers asynchronously, so the
// credentials are read once at start and kept in memory; every reader asks the cache.
//
// Storing writes the file first: on a desktop without a keychain service the file is the
// working copy, and its failure is the error. The keychain write is best effort; when it
// fails, any older keychain item is removed. As the file is never older than the keychain
// item, loading prefers it, so the newest credentials win even when that removal fails.
// Discarding works the same way: the file becomes a "discarded" marker first, which
// loading honours over any keychain item a locked collection refused to remove.
//
// Loading never writes to the keychain unless the keychain has just answered with an item
// of its own: on a desktop whose Secret Service has no keyring yet, a write at start would
// open the keyring's password prompt over the window before the user did anything.
class CloudSyncKeychain : public QObject
{
    Q_OBJECT
public:
    static inline const QString kService = QStringLiteral("narvelo.cloudsync");
    static inline const QString kKey = QStringLiteral("credentials");

    explicit CloudSyncKeychain(KeychainBackend &backend, const QString &fallbackFile = fallbackFilePath(),
                               QObject *parent = nullptr);

    static QString fallbackFilePath();

    // The fallback file's content after a discard.
    static inline const QByteArray kDiscardedMarker = QByteArrayLiteral("{\"discarded\":true}\n");

    // Reads the file, then the keychain: a discard marker in the file means no credentials
    // whatever the keychain holds; usable credentials in the file win and replace a
    // different keychain item (never one that is absent: see above); without them the
    // keychain item is taken. Credentials whose key is not 32 bytes count as absent.
    void load(std::function<void()> done = {});
    bool isLoaded() const { return m_loaded; }

    // The cached credentials (absent before load() finished or when none are stored).
    std::optional<CloudSyncCredentials> loadCredentials() const { return m_cached; }

    AtomicFile::Result storeCredentials(const CloudSyncCredentials &credentials);

    // Forgets the credentials: the fallback file becomes the discard marker, then the
    // keychain item is removed and the cache cleared. The result says whether the discard
    // holds (the marker was written); when it failed nothing else changes. `keychainDone`
    // hears how the keychain's removal went (an item a locked collection keeps stays a
    // secret on this machine, though no load takes it).
    AtomicFile::Result deleteCredentials(KeychainBackend::RemoveDone keychainDone = {});

signals:
    void credentialsChanged();
    void loaded();

private:
    void finishLoad(quint64 generation, std::optional<CloudSyncCredentials> found);

    KeychainBackend &m_backend;
    QString m_fallbackFile;
    std::optional<CloudSyncCredentials> m_cached;
    quint64 m_generation = 0; // bumped by every store and delete; a late load loses to them
    bool m_loaded = false;
};
