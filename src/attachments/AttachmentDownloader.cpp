/*
 * Fetches the blobs of attachment references that are not on disk yet and stores them in the blob
 * store. requestIfNeeded filters a URL and starts a transfer. downloadFinished writes the bytes or
 * passes the error to fail, which sorts it into three outcomes: retry on the next request, a timed
 * not-found retry, or giving up for good. Finished ids are gathered and sent as one signal per
 * event-loop turn. m_inFlight, m_notFound, m_giveUp and m_completedIds live as long as the object.
 */
#include "attachments/AttachmentDownloader.h"

#include "attachments/AttachmentId.h"
#include "attachments/AttachmentKeys.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "sync/DeviceId.h"

#include <QFileInfo>
#include <QTimer>

AttachmentDownloader &AttachmentDownloader::shared()
{
    // The environment is resolved once, when the object is built, so the shared environment has to
    // be set before the first call.
    static AttachmentDownloader *instance = new AttachmentDownloader(AttachmentEnvironment::shared());
    return *instance;
}

AttachmentDownloader::AttachmentDownloader(const AttachmentEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_env(env.resolved())
{
}

std::optional<QByteArray> AttachmentDownloader::currentIdKey()
{
    return currentIdKey(AttachmentEnvironment::shared());
}

std::optional<QByteArray> AttachmentDownloader::currentIdKey(const AttachmentEnvironment &env)
{
    const std::optional<CloudSyncCredentials> credentials = env.credentials();
    if (!credentials)
        return std::nullopt;
    return AttachmentKeys::idKey(credentials->keyData);
}

std::optional<AttachmentTransfer> AttachmentDownloader::makeTransfer(const AttachmentEnvironment &env)
{
    const AttachmentEnvironment resolved = env.resolved();
    const std::optional<CloudSyncCredentials> credentials = resolved.credentials();
    if (!credentials)
        return std::nullopt;
    AttachmentTransfer transfer;
    transfer.syncEndpoint = credentials->endpoint;
    transfer.token = credentials->token;
    transfer.userId = credentials->userId;
    // The device id comes from the settings and is created there when none exists yet.
    transfer.deviceId = currentDeviceId(resolved);
    transfer.encKey = AttachmentKeys::encKey(credentials->keyData);
    transfer.network = resolved.network;
    transfer.timeoutMs = resolved.transferTimeoutMs;
    return transfer;
}

QString AttachmentDownloader::currentDeviceId(const AttachmentEnvironment &env)
{
    return DeviceId::loadOrCreate(*env.resolved().settings);
}

void AttachmentDownloader::requestIfNeeded(const QUrl &url)
{
    // Nothing can be fetched without a pairing: a device that has none skips reading the
    // URL and looking for the file (some 4,900 of each once a 10 MB note is in).
    if (!m_env.credentials())
        return;
    const std::optional<AttachmentId::Reference> ref = AttachmentId::parse(url.toString(QUrl::FullyEncoded));
    if (!ref)
        return;
    const QString id = ref->id;
    // Many cards naming one id start a single transfer; an id that was given up is never requested
    // again by this object.
    if (m_inFlight.contains(id) || m_giveUp.contains(id))
        return;
    const std::optional<AttachmentBlobStore> store = m_env.store();
    if (!store)
        return;
    // The exact file name, extension included, is checked; a blob stored under another extension
    // does not count.
    if (QFileInfo::exists(store->filePath(id, ref->ext)))
        return;
    // After a not-found answer, an id is tried again only once kNotFoundRetryMs of steady time
    // have passed, and not at all after kMaxNotFound answers. The steady clock keeps changes to
    // the wall clock from shortening the wait.
    if (const auto notFound = m_notFound.constFind(id); notFound != m_notFound.cend()) {
        if (notFound->count >= kMaxNotFound)
            return;
        if (m_env.steadyClock->nowMs() - notFound->lastTriedMs < kNotFoundRetryMs)
            return;
    }
    // Credentials are read again here and may be gone since the first check; in that case nothing
    // starts.
    const std::optional<AttachmentTransfer> transfer = makeTransfer(m_env);
    if (!transfer)
        return;

    // The id is marked before the transfer starts, so a callback that runs at once still finds it
    // and removes it.
    m_inFlight.insert(id);
    const std::optional<QString> ext = ref->ext;
    transfer->download(id, this, [this, id, ext](std::optional<AttachmentTransferError> error, QByteArray plaintext) {
        downloadFinished(id, ext, error, plaintext);
    });
}

void AttachmentDownloader::downloadFinished(const QString &id, const std::optional<QString> &ext,
                                            const std::optional<AttachmentTransferError> &error,
                                            const QByteArray &plaintext)
{
    if (error) {
        fail(id, *error);
        return;
    }
    // Without a store the bytes are dropped, and the not-found history is left as it was.
    const std::optional<AttachmentBlobStore> store = m_env.store();
    if (!store) {
        m_inFlight.remove(id);
        return;
    }
    // A file that appeared meanwhile (the same file imported here) is left alone.
    if (!QFileInfo::exists(store->filePath(id, ext))) {
        const AtomicFile::Result written = store->write(id, ext, plaintext);
        if (!written) {
            qCWarning(lcAttachment).noquote() << "[attachment] cannot store a download:" << written.error;
            m_inFlight.remove(id); // may be asked for again at once
            return;
        }
    }
    // Success clears the not-found history, and the id waits in the list for the batched signal.
    m_inFlight.remove(id);
    m_notFound.remove(id);
    m_completedIds.append(id);
    scheduleFlush();
}

void AttachmentDownloader::fail(const QString &id, const AttachmentTransferError &error)
{
    m_inFlight.remove(id);
    using Kind = AttachmentTransferError::Kind;
    switch (error.kind) {
    case Kind::server:
    case Kind::transport:
    case Kind::local:
        break; // the next request tries again
    case Kind::notFound: {
        // operator[] creates a zeroed entry on the first not-found answer.
        NotFound &entry = m_notFound[id];
        ++entry.count;
        entry.lastTriedMs = m_env.steadyClock->nowMs();
        break;
    }
    case Kind::rejected:
    case Kind::notConfigured:
    case Kind::tooLarge:
    case Kind::unauthorized:
    case Kind::decryptionFailed:
        m_giveUp.insert(id);
        break;
    }
    qCInfo(lcAttachment).noquote() << "[attachment] download failed:" << id << error.describe();
}

void AttachmentDownloader::scheduleFlush()
{
    // One zero-delay timer per turn: several downloads finishing in the same turn produce a single
    // signal that carries all their ids.
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_flushScheduled = false;
        // The list is emptied before the emit, so completions caused by the slots go into a fresh
        // list and schedule a flush of their own.
        const QStringList ids = std::exchange(m_completedIds, {});
        if (!ids.isEmpty())
            emit attachmentsDownloaded(ids);
    });
}
