#include "sync/CloudSyncKeychain.h"

#include "foundation/AppPaths.h"
#include "sync/KeychainBackend.h"
#include "sync/ProtectedFile.h"

#include <QFile>
#include <QPointer>

namespace {

std::optional<CloudSyncCredentials> usable(const std::optional<CloudSyncCredentials> &c)
{
    // A short key would reach AES-256 and read past its buffer: treat it as no credentials.
    if (c && c->hasUsableKey())
        return c;
    return std::nullopt;
}

} // namespace

CloudSyncKeychain::CloudSyncKeychain(KeychainBackend &backend, const QString &fallbackFile, QObject *parent)
    : QObject(parent)
    , m_backend(backend)
    , m_fallbackFile(fallbackFile)
{
}

QString CloudSyncKeychain::fallbackFilePath()
{
    const QString root = AppPaths::applicationSupport();
    return root.isEmpty() ? QString() : root + QStringLiteral("/Narvelo/cloudsync-credentials.json");
}

void CloudSyncKeychain::load(std::function<void()> done)
{
    const quint64 generation = m_generation;
    QPointer<CloudSyncKeychain> self(this);
    m_backend.read(kService, kKey, [self, generation, done](std::optional<QByteArray> data) {
        if (!self)
            return;
        // Every store writes the file first and the keychain only after it, so a readable
        // file is never older than the keychain item: it wins. A keychain item left behind
        // by a failed write (a locked collection that also refused the removal) can then
        // never bring back an older pairing. The keychain is the copy of last resort.
        std::optional<CloudSyncCredentials> inKeychain;
        if (data)
            inKeychain = usable(CloudSyncCredentials::fromJson(*data));
        std::optional<CloudSyncCredentials> inFile;
        if (!self->m_fallbackFile.isEmpty()) {
            QFile file(self->m_fallbackFile);
            if (file.open(QIODevice::ReadOnly))
                inFile = usable(CloudSyncCredentials::fromJson(file.readAll()));
        }
        if (inFile && inFile != inKeychain)
            self->m_backend.write(kService, kKey, inFile->toJson(), {});
        self->finishLoad(generation, inFile ? inFile : inKeychain);
        if (done)
            done();
    });
}

void CloudSyncKeychain::finishLoad(quint64 generation, std::optional<CloudSyncCredentials> found)
{
    m_loaded = true;
    if (generation == m_generation && found != m_cached) {
        m_cached = found;
        emit credentialsChanged();
    }
    emit loaded();
}

AtomicFile::Result CloudSyncKeychain::storeCredentials(const CloudSyncCredentials &credentials)
{
    if (m_fallbackFile.isEmpty())
        return {false, QStringLiteral("no application data folder")};
    const QByteArray json = credentials.toJson();
    const AtomicFile::Result written = ProtectedFile::write(json, m_fallbackFile);
    if (!written)
        return written;

    ++m_generation;
    const bool changed = m_cached != credentials;
    m_cached = credentials;
    KeychainBackend *backend = &m_backend;
    m_backend.write(kService, kKey, json, [backend](bool ok, const QString &) {
        if (!ok)
            backend->remove(kService, kKey, {});
    });
    if (changed)
        emit credentialsChanged();
    return written;
}

void CloudSyncKeychain::deleteCredentials()
{
    ++m_generation;
    m_backend.remove(kService, kKey, {});
    if (!m_fallbackFile.isEmpty())
        QFile::remove(m_fallbackFile);
    if (m_cached) {
        m_cached.reset();
        emit credentialsChanged();
    }
}
