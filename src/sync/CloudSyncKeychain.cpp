#include "sync/CloudSyncKeychain.h"

#include "foundation/AppPaths.h"
#include "sync/KeychainBackend.h"
#include "sync/ProtectedFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace {

std::optional<CloudSyncCredentials> usable(const std::optional<CloudSyncCredentials> &c)
{
    // A short key would reach AES-256 and read past its buffer: treat it as no credentials.
    if (c && c->hasUsableKey())
        return c;
    return std::nullopt;
}

bool isDiscardMarker(const QByteArray &data)
{
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    return doc.isObject() && doc.object().value(QStringLiteral("discarded")).toBool(false);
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
        bool discarded = false;
        if (!self->m_fallbackFile.isEmpty()) {
            QFile file(self->m_fallbackFile);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = file.readAll();
                discarded = isDiscardMarker(bytes);
                inFile = usable(CloudSyncCredentials::fromJson(bytes));
            }
        }
        if (discarded) {
            self->finishLoad(generation, std::nullopt);
        } else {
            // Only a keychain that has just handed out an item of its own is written to: it
            // is unlocked and answers without asking the user. An empty answer may be a
            // keyring that does not exist yet, whose creation would prompt at start.
            if (inFile && inKeychain && inFile != inKeychain)
                self->m_backend.write(kService, kKey, inFile->toJson(), {});
            self->finishLoad(generation, inFile ? inFile : inKeychain);
        }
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

AtomicFile::Result CloudSyncKeychain::deleteCredentials(KeychainBackend::RemoveDone keychainDone)
{
    // The marker first: once it is on disk no load takes credentials from anywhere, so
    // the discard holds even when the keychain then refuses to let go of its item.
    if (!m_fallbackFile.isEmpty()) {
        const AtomicFile::Result marked = ProtectedFile::write(kDiscardedMarker, m_fallbackFile);
        if (!marked)
            return marked;
    }
    ++m_generation;
    m_backend.remove(kService, kKey, std::move(keychainDone));
    if (m_cached) {
        m_cached.reset();
        emit credentialsChanged();
    }
    return {true, QString()};
}
