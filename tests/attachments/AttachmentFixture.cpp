/*
 * Builds isolated test devices and small event-loop helpers for the attachment tests. TestDevice
 * places its settings, credential file, blob store and outbox under a fresh folder. environment()
 * gives services pointers to its members, plus factories that read the device's state at call
 * time. Tests can therefore flip hasStore or inspect timers after a service exists. pair() must
 * store credentials before importBlob() can derive an id.
 */
#include "AttachmentFixture.h"

#include "attachments/AttachmentId.h"
#include "attachments/AttachmentKeys.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>

#include <sys/stat.h>

// gtest finds this by argument-dependent lookup when an expectation on an AttachmentTransferError
// fails, and prints describe() instead of raw bytes.
void PrintTo(const AttachmentTransferError &error, std::ostream *out)
{
    *out << error.describe().toStdString();
}

// root is initialised first because the later paths use it. memory is declared before keychain, so
// it is built before the keychain that is given it.
TestDevice::TestDevice()
    : root(TestSupport::freshDir(QStringLiteral("device")))
    , settings(root + QStringLiteral("/settings.ini"))
    , keychain(memory, root + QStringLiteral("/Narvelo/cloudsync-credentials.json"))
    , store(root + QStringLiteral("/Uploads/Blobs"))
    , outboxFile(root + QStringLiteral("/Narvelo/attachment-outbox.json"))
{
}

void TestDevice::pair(const CloudSyncCredentials &credentials)
{
    keychain.storeCredentials(credentials);
}

QString TestDevice::importBlob(const QByteArray &bytes, const std::optional<QString> &ext)
{
    // The optional is dereferenced without a check, so pair() must have stored credentials first.
    const CloudSyncCredentials credentials = *keychain.loadCredentials();
    const QString id = AttachmentId::compute(bytes, AttachmentKeys::idKey(credentials.keyData));
    store.write(id, ext, bytes);
    return id;
}

AttachmentEnvironment TestDevice::environment()
{
    AttachmentEnvironment env;
    env.keychain = &keychain;
    env.settings = &settings;
    env.clock = &clock;
    env.steadyClock = &steadyClock;
    // The caller owns each timer through the unique_ptr. m_timers keeps only a raw pointer so that
    // timer() can reach the newest one.
    env.makeTimer = [this] {
        auto timer = std::make_unique<ManualOneShotTimer>();
        m_timers.append(timer.get());
        return timer;
    };
    env.network = &network;
    // hasStore is read on every call, so clearing it after environment() still makes later calls
    // see no store. Each call returns a copy of store.
    env.store = [this]() -> std::optional<AttachmentBlobStore> {
        if (!hasStore)
            return std::nullopt;
        return store;
    };
    // These two values are copied now, so changing them later needs a fresh environment().
    env.outboxFile = outboxFile;
    env.transferTimeoutMs = transferTimeoutMs;
    return env;
}

namespace AttachmentTest {

bool waitUntil(const std::function<bool()> &done, int maxMs)
{
    const QDeadlineTimer deadline(maxMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // The deadline is checked only after done() fails, so a condition met just at the deadline
        // still counts as success.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

void settle()
{
    // Several passes let events posted by the previous pass's handlers run too.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QByteArray randomBytes(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    // Seeding with the size makes equal sizes give equal bytes on every run, so failures
    // reproduce.
    QRandomGenerator generator(size);
    for (char &c : out)
        c = char(generator.generate() & 0xff);
    return out;
}

int fileMode(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops file-type and special bits; for example, a file created as 0600 yields 0600
    // (384).
    return int(info.st_mode & 0777);
}

AttachmentOutbox::Entries withoutDigests(AttachmentOutbox::Entries entries)
{
    for (AttachmentOutboxEntry &entry : entries)
        entry.sha256.reset();
    return entries;
}

} // namespace AttachmentTest
