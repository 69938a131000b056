#pragma once

#include "foundation/AtomicFile.h"
#include "sync/CloudSyncCredentials.h"

#include <QObject>

#include <functional>
#include <optional>

class KeychainBackend;

// Where the sync credentials live: the desktop keychain (service "narvelo.cloudsync", key
// "credentials") and an owner-only fallback file "cloudsync-credentials.json" in the
// "Narvelo" folder of the application data. The keychain answers asynchronously, so the
// credentials are read once at start and kept in memory; every reader asks the cache.
//
// Storing writes the file first: on a desktop without a keychain service the file is the
// working copy, and its failure is the error. The keychain write is best effort; when it
// fails, any older keychain item is removed. As the file is never older than the keychain
// item, loading prefers it, so the newest credentials win even when that removal fails.
class CloudSyncKeychain : public QObject
{
    Q_OBJECT
public:
    static inline const QString kService = QStringLiteral("narvelo.cloudsync");
    static inline const QString kKey = QStringLiteral("credentials");

    explicit CloudSyncKeychain(KeychainBackend &backend, const QString &fallbackFile = fallbackFilePath(),
                               QObject *parent = nullptr);

    static QString fallbackFilePath();

    // Reads the file, then the keychain: usable credentials in the file win and are copied
    // into the keychain when it holds none or others; without them the keychain item is
    // taken. Credentials whose key is not 32 bytes count as absent.
    void load(std::function<void()> done = {});
    bool isLoaded() const { return m_loaded; }

    // The cached credentials (absent before load() finished or when none are stored).
    std::optional<CloudSyncCredentials> loadCredentials() const { return m_cached; }

    AtomicFile::Result storeCredentials(const CloudSyncCredentials &credentials);

    // Forgets the credentials everywhere: keychain item, fallback file and cache.
    void deleteCredentials();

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
