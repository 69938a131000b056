#include "attachments/AttachmentUploader.h"

#include "attachments/AttachmentDownloader.h"
#include "attachments/AttachmentId.h"
#include "attachments/AttachmentKeys.h"
#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "sync/CloudSyncKeychain.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <utility>

#include <sys/stat.h>

namespace {

struct LocalFile
{
    bool missing = false; // certainly no blob there: only this drops an entry
    qint64 size = 0;      // when known
};

// Whether the blob file is there. Only a definite "no such file" (or a folder where the file
// belongs) counts as missing; a file that cannot be looked at for another reason (a folder
// without permission, an I/O error) may be readable later and is left to the read, whose
// failure defers the entry.
LocalFile inspect(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {errno == ENOENT || errno == ENOTDIR, 0};
    if (S_ISDIR(info.st_mode))
        return {true, 0};
    return {false, qint64(info.st_size)};
}

// The bytes of a blob small enough to upload, read whole; nothing when it cannot be.
std::optional<QByteArray> readBlob(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > AttachmentTransfer::kMaxPlaintextBytes)
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

} // namespace

struct AttachmentUploader::Pass
{
    AttachmentOutbox::Entries entries; // the due entries when the pass began
    qsizetype next = 0;
    AttachmentBlobStore store;
    AttachmentTransfer transfer;
    QByteArray idKey;
};

AttachmentUploader &AttachmentUploader::shared()
{
    static AttachmentUploader *instance = new AttachmentUploader(AttachmentEnvironment::shared());
    return *instance;
}

AttachmentUploader::AttachmentUploader(const AttachmentEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_env(env.resolved())
    , m_timer(m_env.makeTimer())
{
    if (!m_env.outboxFile.isEmpty()) {
        AppPaths::ensurePrivateDir(QFileInfo(m_env.outboxFile).path());
        QFile file(m_env.outboxFile);
        if (file.open(QIODevice::ReadOnly))
            m_entries = AttachmentOutbox::decode(file.readAll());
    }
    if (m_env.keychain) {
        // Credentials that arrive after launch, or a new pairing, let waiting entries go.
        connect(m_env.keychain, &CloudSyncKeychain::credentialsChanged, this, &AttachmentUploader::scheduleRun);
        connect(m_env.keychain, &CloudSyncKeychain::loaded, this, &AttachmentUploader::scheduleRun);
    }
    if (!m_entries.isEmpty())
        scheduleRun();
}

AttachmentUploader::~AttachmentUploader() = default;

void AttachmentUploader::enqueue(const QString &id, const std::optional<QString> &ext)
{
    enqueueAll({AttachmentId::Reference{id, ext}});
}

bool AttachmentUploader::enqueueAll(const QList<AttachmentId::Reference> &items)
{
    return enqueueAll(items, {});
}

bool AttachmentUploader::enqueueAll(const QList<AttachmentId::Reference> &items, const DigestFallback &fallback)
{
    AttachmentOutbox::Entries entries = m_entries;
    bool added = false;
    for (const AttachmentId::Reference &item : items) {
        const AttachmentOutboxEntry entry{item.id, item.ext ? AttachmentId::sanitizeExtension(*item.ext) : std::nullopt,
                                          0, 0};
        if (!AttachmentOutbox::isValid(entry)) {
            qCWarning(lcAttachment).noquote() << "[attachment] not queued, invalid id:" << item.id;
            continue;
        }
        std::optional<QString> digest = queuedDigest(entry);
        if (!digest) {
            // Queued again under a later pairing: the digest taken under the id's own key
            // still vouches for the bytes.
            for (const AttachmentOutboxEntry &queued : std::as_const(entries)) {
                if (queued.id == entry.id && queued.sha256)
                    digest = queued.sha256;
            }
        }
        if (!digest && fallback)
            digest = fallback(entry);
        entries = AttachmentOutbox::enqueue(entries, entry.id, entry.ext, digest);
        added = true;
    }
    if (!added)
        return true;
    setEntries(entries);
    const bool saved = persist();
    scheduleRun();
    return saved;
}

bool AttachmentUploader::carryOver(const QString &note)
{
    const std::optional<AttachmentBlobStore> store = m_env.store();
    if (!store)
        return true;
    // A blob whose id was made in an earlier space than the one being left no longer
    // hashes to it under any key at hand; its bytes as they are now, the ones this device
    // shows for the reference, are what the next space gets (a change on disk after this
    // still holds it back).
    return enqueueAll(AttachmentCarryOver::present(note, *store), [&store](const AttachmentOutboxEntry &entry) {
        const std::optional<QByteArray> bytes = readBlob(store->filePath(entry.id, entry.ext));
        return bytes ? std::optional<QString>(AttachmentOutbox::contentDigest(*bytes)) : std::nullopt;
    });
}

std::optional<QString> AttachmentUploader::queuedDigest(const AttachmentOutboxEntry &entry) const
{
    // Taken while the id's own key is at hand: only bytes that hash to the id under it are
    // vouched for, so a blob already changed on disk gets no digest.
    const std::optional<CloudSyncCredentials> credentials = m_env.credentials();
    const std::optional<AttachmentBlobStore> store = m_env.store();
    if (!credentials || !credentials->hasUsableKey() || !store)
        return std::nullopt;
    const std::optional<QByteArray> bytes = readBlob(store->filePath(entry.id, entry.ext));
    if (!bytes || AttachmentId::compute(*bytes, AttachmentKeys::idKey(credentials->keyData)) != entry.id)
        return std::nullopt;
    return AttachmentOutbox::contentDigest(*bytes);
}

void AttachmentUploader::setEntries(const AttachmentOutbox::Entries &entries)
{
    const bool countChanged = entries.size() != m_entries.size();
    m_entries = entries;
    if (countChanged)
        emit pendingCountChanged();
}

bool AttachmentUploader::persist()
{
    if (m_env.outboxFile.isEmpty())
        return false;
    // The list in memory stays authoritative; a failed save is repeated by the next change.
    const AtomicFile::Result written =
        AtomicFile::write(m_env.outboxFile, AttachmentOutbox::encode(m_entries), AtomicFile::Mode::OwnerOnly);
    if (!written)
        qCWarning(lcAttachment).noquote() << "[attachment] cannot save the upload queue:" << written.error;
    return bool(written);
}

void AttachmentUploader::scheduleRun()
{
    m_timer->stop();
    const qint64 now = m_env.clock->nowMs();
    if (!AttachmentOutbox::due(m_entries, now).isEmpty()) {
        if (!m_runQueued) {
            m_runQueued = true;
            QTimer::singleShot(0, this, [this] {
                m_runQueued = false;
                run();
            });
        }
        return;
    }
    if (const std::optional<qint64> wait = AttachmentOutbox::waitMs(m_entries, now))
        m_timer->start(std::chrono::milliseconds(*wait), [this] { run(); });
}

void AttachmentUploader::run()
{
    if (m_running)
        return;
    const std::optional<CloudSyncCredentials> credentials = m_env.credentials();
    const std::optional<AttachmentTransfer> transfer = AttachmentDownloader::makeTransfer(m_env);
    if (!credentials || !transfer)
        return; // waits for the credentials (see the keychain connection) or the next enqueue
    const std::optional<AttachmentBlobStore> store = m_env.store();
    if (!store)
        return;
    const AttachmentOutbox::Entries due = AttachmentOutbox::due(m_entries, m_env.clock->nowMs());
    if (due.isEmpty()) {
        // Woken early (the wall clock went back): wait again rather than never.
        scheduleRun();
        return;
    }
    m_running = true;
    auto pass = std::make_shared<Pass>(Pass{due, 0, *store, *transfer, AttachmentKeys::idKey(credentials->keyData)});
    processNext(pass);
}

void AttachmentUploader::processNext(const std::shared_ptr<Pass> &pass)
{
    // Entries decided here without the network are handled in this loop; an upload ends
    // the call and continues the pass from its callback.
    while (pass->next < pass->entries.size()) {
        if (!isCurrentPairing(*pass)) {
            // The credentials changed during the pass (a discard, another space): what is
            // left of it, and an upload that went to the old space, waits in the queue for
            // the pairing now in place.
            break;
        }
        const AttachmentOutboxEntry entry = pass->entries[pass->next++];
        const QString path = pass->store.filePath(entry.id, entry.ext);
        const LocalFile local = inspect(path);
        if (local.missing) {
            // Nothing here to upload, now or later.
            qCInfo(lcAttachment).noquote() << "[attachment] dropped from the upload queue, no file:" << entry.id;
            setEntries(AttachmentOutbox::complete(m_entries, entry.id));
            persist();
            continue;
        }
        if (local.size > AttachmentTransfer::kMaxPlaintextBytes) {
            finishEntry(entry.id, AttachmentTransferError::of(AttachmentTransferError::Kind::tooLarge));
            continue;
        }
        QFile file(path);
        QByteArray plaintext;
        if (file.open(QIODevice::ReadOnly))
            plaintext = file.readAll();
        if (!file.isOpen() || file.error() != QFileDevice::NoError) {
            finishEntry(entry.id, AttachmentTransferError::local(file.errorString()));
            continue;
        }
        if (AttachmentId::compute(plaintext, pass->idKey) != entry.id
            && entry.sha256 != AttachmentOutbox::contentDigest(plaintext)) {
            // The bytes are not the attachment the note refers to (changed on disk since it
            // was queued); they must not be published under its id. Bytes that still match
            // the digest taken when they were queued are that attachment, also when the id
            // was made under an earlier pairing's key: the devices of the new space need
            // them under the id their note refers to.
            qCWarning(lcAttachment).noquote() << "[attachment] dropped from the upload queue, content does not match:"
                                              << entry.id;
            setEntries(AttachmentOutbox::complete(m_entries, entry.id));
            persist();
            continue;
        }
        const QString id = entry.id;
        pass->transfer.upload(plaintext, id, this, [this, pass, id](std::optional<AttachmentTransferError> error) {
            if (isCurrentPairing(*pass))
                finishEntry(id, error);
            processNext(pass);
        });
        return;
    }
    m_running = false;
    if (!m_entries.isEmpty())
        scheduleRun();
}

bool AttachmentUploader::isCurrentPairing(const Pass &pass) const
{
    const std::optional<CloudSyncCredentials> credentials = m_env.credentials();
    return credentials && credentials->userId == pass.transfer.userId && credentials->token == pass.transfer.token
           && credentials->endpoint == pass.transfer.syncEndpoint
           && AttachmentKeys::encKey(credentials->keyData) == pass.transfer.encKey;
}

void AttachmentUploader::finishEntry(const QString &id, const std::optional<AttachmentTransferError> &error)
{
    using Kind = AttachmentTransferError::Kind;
    bool drop = true;
    if (error) {
        switch (error->kind) {
        case Kind::rejected:
        case Kind::tooLarge:
        case Kind::decryptionFailed:
            break; // can never succeed
        case Kind::unauthorized:
        case Kind::notConfigured:
        case Kind::server:
        case Kind::transport:
        case Kind::notFound:
        case Kind::local:
            drop = false;
            break;
        }
        qCInfo(lcAttachment).noquote() << "[attachment] upload failed:" << id << error->describe()
                                       << (drop ? "(dropped)" : "(retried later)");
    }
    setEntries(drop ? AttachmentOutbox::complete(m_entries, id)
                    : AttachmentOutbox::deferAfterFailure(m_entries, id, m_env.clock->nowMs()));
    persist();
}
