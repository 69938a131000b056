#include "AttachmentFixture.h"
#include "ScriptedHttpServer.h"
#include "attachments/AttachmentCache.h"
#include "attachments/AttachmentDownloader.h"
#include "attachments/AttachmentId.h"
#include "attachments/AttachmentImport.h"
#include "attachments/AttachmentOutbox.h"
#include "attachments/AttachmentUploader.h"
#include "foundation/AppPaths.h"
#include "support/RelayProcess.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <utility>

namespace {

using AttachmentTest::settle;
using AttachmentTest::waitUntil;
using Entries = AttachmentOutbox::Entries;

// Two devices paired to one sync space on the real relay.
class AttachmentSyncTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        relayDir = new QString(TestSupport::freshDir(QStringLiteral("relay")));
        relay = new RelayProcess(QStringLiteral(NARVELO_RELAY_BINARY), *relayDir);
        ASSERT_TRUE(relay->start()) << relay->output().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete relay;
        delete relayDir;
    }

    void SetUp() override
    {
        a.pair(credentials);
        b.pair(credentials);
    }
    void TearDown() override { AppPaths::setApplicationSupportOverride(QString()); }

    // Whether the relay holds the blob, asked as any device would.
    bool relayHas(const QString &id)
    {
        const std::optional<AttachmentTransfer> transfer = AttachmentDownloader::makeTransfer(b.environment());
        bool done = false, found = false;
        QObject context;
        transfer->exists(id, &context, [&](std::optional<AttachmentTransferError> error, bool exists) {
            EXPECT_EQ(error, std::nullopt);
            found = exists;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return found;
    }

    QString relayBlobPath(const QString &id) const
    {
        return *relayDir + "/blobs/" + credentials.userId + "/" + id.left(2) + "/" + id;
    }

    // Waits for one request of `downloader` to end.
    static void fetch(AttachmentDownloader &downloader, const QString &reference, const QString &id)
    {
        downloader.requestIfNeeded(QUrl(reference));
        ASSERT_TRUE(waitUntil([&] { return !downloader.isInFlight(id); }));
        settle();
    }

    static RelayProcess *relay;
    static QString *relayDir;
    CloudSyncCredentials credentials = CloudSyncCredentials::generate(relay->wsUrl());
    TestDevice a;
    TestDevice b;
};

RelayProcess *AttachmentSyncTest::relay = nullptr;
QString *AttachmentSyncTest::relayDir = nullptr;

TEST_F(AttachmentSyncTest, AnImageImportedOnOneDeviceOpensOnTheOther)
{
    const QByteArray image = QByteArray("\x89PNG\r\n\x1a\n", 8) + AttachmentTest::randomBytes(200'000);
    const std::optional<QString> ext = AttachmentImport::sniffExtension(image);
    ASSERT_EQ(ext, QStringLiteral("png"));
    const QString id = a.importBlob(image, ext);
    const QString reference = AttachmentId::url(id, ext);

    AttachmentUploader uploader(a.environment());
    uploader.enqueue(id, ext);
    ASSERT_TRUE(waitUntil([&] { return uploader.pendingCount() == 0; }));
    EXPECT_TRUE(relayHas(id));
    // Only the sealed form is on the relay.
    EXPECT_EQ(QFileInfo(relayBlobPath(id)).size(), image.size() + 28);
    EXPECT_FALSE(TestSupport::readAll(relayBlobPath(id)).contains(image.mid(8, 64)));

    AttachmentDownloader downloader(b.environment());
    QSignalSpy arrived(&downloader, &AttachmentDownloader::attachmentsDownloaded);
    EXPECT_FALSE(AttachmentCache::localUrl(QUrl(reference), b.store));
    downloader.requestIfNeeded(QUrl(reference));
    ASSERT_TRUE(waitUntil([&] { return arrived.count() == 1; }));
    EXPECT_EQ(arrived[0][0].toStringList(), QStringList{id});

    // B opens it from its own store: the same bytes, an own file, opened directly.
    AppPaths::setApplicationSupportOverride(b.root);
    const std::optional<QUrl> local = AttachmentCache::localUrl(QUrl(reference), b.store);
    ASSERT_TRUE(local);
    EXPECT_EQ(TestSupport::readAll(local->toLocalFile()), image);
    const std::optional<AttachmentCache::FileAction> action = AttachmentCache::fileAction(QUrl(reference), b.store);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->kind, AttachmentCache::FileAction::Kind::Open);
    EXPECT_EQ(action->path, local->toLocalFile());

    // The same file imported on B has the same id: already on the relay, nothing to add.
    EXPECT_EQ(b.importBlob(image, ext), id);
}

TEST_F(AttachmentSyncTest, AnInterruptedUploadIsRetriedAndNeverStoredHalfWay)
{
    CuttingProxy proxy(quint16(relay->port()));
    CloudSyncCredentials viaProxy = credentials;
    viaProxy.endpoint = proxy.wsUrl();
    a.pair(viaProxy);

    const QByteArray file = AttachmentTest::randomBytes(300'000);
    const QString id = a.importBlob(file, QStringLiteral("bin"));
    AttachmentUploader uploader(a.environment());
    proxy.cutUploads = true;
    uploader.enqueue(id, QStringLiteral("bin"));
    settle();
    ASSERT_TRUE(waitUntil([&] { return !uploader.isRunning(); }));
    EXPECT_GE(proxy.cuts, 1);
    EXPECT_EQ(AttachmentTest::withoutDigests(uploader.entries()), (Entries{{id, QStringLiteral("bin"), 1, a.clock.nowMs() + 5'000}}));
    EXPECT_FALSE(relayHas(id));

    proxy.cutUploads = false;
    a.clock.advanceMs(5'000);
    a.timer()->fire();
    ASSERT_TRUE(waitUntil([&] { return uploader.pendingCount() == 0 && !uploader.isRunning(); }));
    EXPECT_TRUE(relayHas(id));

    AttachmentDownloader downloader(b.environment());
    fetch(downloader, AttachmentId::url(id, QStringLiteral("bin")), id);
    EXPECT_EQ(TestSupport::readAll(b.store.filePath(id, QStringLiteral("bin"))), file);
}

TEST_F(AttachmentSyncTest, ACorruptedBlobOnTheRelayIsGivenUp)
{
    const QString id = a.importBlob("a photo that will not survive", QStringLiteral("jpg"));
    AttachmentUploader uploader(a.environment());
    uploader.enqueue(id, QStringLiteral("jpg"));
    ASSERT_TRUE(waitUntil([&] { return uploader.pendingCount() == 0; }));

    QByteArray stored = TestSupport::readAll(relayBlobPath(id));
    stored[20] = char(stored[20] ^ 0x01);
    TestSupport::writeAll(relayBlobPath(id), stored);

    AttachmentDownloader downloader(b.environment());
    QSignalSpy arrived(&downloader, &AttachmentDownloader::attachmentsDownloaded);
    const QString reference = AttachmentId::url(id, QStringLiteral("jpg"));
    fetch(downloader, reference, id);
    EXPECT_TRUE(downloader.isGivenUp(id));
    EXPECT_EQ(arrived.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(b.store.filePath(id, QStringLiteral("jpg"))));
    EXPECT_EQ(QDir(b.store.baseDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

TEST_F(AttachmentSyncTest, PendingUploadsResumeAtTheNextLaunch)
{
    const QString kept = a.importBlob("queued before the quit", QStringLiteral("pdf"));
    const QString noFile = QStringLiteral("00000000000000000000000000000000");
    a.keychain.deleteCredentials(); // the first run cannot upload
    {
        AttachmentUploader firstRun(a.environment());
        firstRun.enqueue(kept, QStringLiteral("pdf"));
        firstRun.enqueue(noFile, std::nullopt);
        settle();
        EXPECT_EQ(firstRun.pendingCount(), 2);
    }
    // Someone else's edit of the file: a path where an id belongs.
    QByteArray saved = TestSupport::readAll(a.outboxFile);
    saved.chop(1);
    saved += ",{\"id\":\"../../../../etc/passwd\",\"attempts\":0,\"nextAttemptAt\":0}]";
    TestSupport::writeAll(a.outboxFile, saved);

    a.pair(credentials);
    AttachmentUploader nextRun(a.environment());
    EXPECT_EQ(AttachmentTest::withoutDigests(nextRun.entries()), (Entries{{kept, QStringLiteral("pdf"), 0, 0}, {noFile, std::nullopt, 0, 0}}));
    // No import, no enqueue: the launch alone starts the pass.
    ASSERT_TRUE(waitUntil([&] { return nextRun.pendingCount() == 0 && !nextRun.isRunning(); }));
    EXPECT_TRUE(relayHas(kept));
    EXPECT_FALSE(relayHas(noFile));
    EXPECT_EQ(TestSupport::readAll(a.outboxFile), "[]");
}

} // namespace

// A discard and a new space: the attachments the note refers to are queued while the old
// key is still in place, wait while unpaired, and go to the new space as soon as it is
// enabled here or joined from another device; a fresh device of that space then opens
// them. A reference whose blob is not on this device is skipped, once.
TEST_F(AttachmentSyncTest, AttachmentsFollowTheNoteIntoANewSpace)
{
    enum class NewSpace { EnabledHere, JoinedFromAnotherDevice };
    for (const NewSpace how : {NewSpace::EnabledHere, NewSpace::JoinedFromAnotherDevice}) {
        SCOPED_TRACE(how == NewSpace::EnabledHere ? "enabled here" : "joined");
        TestDevice device;
        device.pair(credentials);
        const QByteArray image = QByteArray("\x89PNG\r\n\x1a\n", 8) + AttachmentTest::randomBytes(50'000);
        const QByteArray text = AttachmentTest::randomBytes(3'000);
        const QString imageId = device.importBlob(image, QStringLiteral("png"));
        const QString textId = device.importBlob(text, std::nullopt);
        const QString goneId = device.importBlob("deleted from this device", QStringLiteral("pdf"));
        QFile::remove(device.store.filePath(goneId, QStringLiteral("pdf")));
        const QString note = QStringLiteral("今日の写真 ![](%1)\nメモ [file](%2)\n消えた [x](%3)\n")
                                 .arg(AttachmentId::url(imageId, QStringLiteral("PNG")), AttachmentId::url(textId),
                                      AttachmentId::url(goneId, QStringLiteral("pdf")));

        // Uploaded to the first space long ago: nothing is pending.
        AttachmentUploader uploader(device.environment());
        uploader.enqueueAll({{imageId, QStringLiteral("png")}, {textId, std::nullopt}});
        ASSERT_TRUE(waitUntil([&] { return uploader.pendingCount() == 0 && !uploader.isRunning(); }));

        // The discard: queued first, then the credentials go; nothing runs while unpaired.
        EXPECT_TRUE(uploader.carryOver(note));
        Entries queued{{imageId, QStringLiteral("png"), 0, 0}, {textId, std::nullopt, 0, 0}};
        if (textId < imageId)
            std::swap(queued[0], queued[1]); // in id order
        EXPECT_EQ(AttachmentTest::withoutDigests(uploader.entries()), queued) << "the blob that is not here is skipped";
        ASSERT_TRUE(device.keychain.deleteCredentials());
        settle();
        EXPECT_FALSE(uploader.isRunning());
        EXPECT_EQ(uploader.pendingCount(), 2);

        // The new space.
        const CloudSyncCredentials space2 = CloudSyncCredentials::generate(relay->wsUrl());
        TestDevice other;
        if (how == NewSpace::EnabledHere) {
            device.pair(space2);
        } else {
            other.pair(space2);
            device.pair(*CloudSyncCredentials::fromPairingString(space2.pairingString()));
        }
        ASSERT_TRUE(waitUntil([&] { return uploader.pendingCount() == 0 && !uploader.isRunning(); }));
        EXPECT_EQ(TestSupport::readAll(device.outboxFile), "[]");

        // A fresh device of the new space opens both from its own store.
        TestDevice fresh;
        fresh.pair(space2);
        AttachmentDownloader downloader(fresh.environment());
        fetch(downloader, AttachmentId::url(imageId, QStringLiteral("png")), imageId);
        fetch(downloader, AttachmentId::url(textId), textId);
        AppPaths::setApplicationSupportOverride(fresh.root);
        const std::optional<QUrl> shownImage =
            AttachmentCache::localUrl(QUrl(AttachmentId::url(imageId, QStringLiteral("png"))), fresh.store);
        ASSERT_TRUE(shownImage) << "the picture is missing on the new space's device";
        EXPECT_EQ(TestSupport::readAll(shownImage->toLocalFile()), image);
        EXPECT_EQ(TestSupport::readAll(fresh.store.filePath(textId, std::nullopt)), text);
        AppPaths::setApplicationSupportOverride(QString());
        // The one nobody holds stays missing, asked for no more than the downloader's rule.
        fetch(downloader, AttachmentId::url(goneId, QStringLiteral("pdf")), goneId);
        EXPECT_FALSE(QFileInfo::exists(fresh.store.filePath(goneId, QStringLiteral("pdf"))));
        // Nothing left to do and no timer that would try again.
        EXPECT_EQ(uploader.pendingCount(), 0);
        EXPECT_FALSE(device.timer() && device.timer()->isActive());
    }
}

// Two changes of space in a row: a picture imported in the first still reaches the third,
// although its id was made under a key no longer at hand.
TEST_F(AttachmentSyncTest, AttachmentsFollowTheNoteThroughTwoChangesOfSpace)
{
    TestDevice device;
    device.pair(credentials);
    const QByteArray image = QByteArray("\x89PNG\r\n\x1a\n", 8) + AttachmentTest::randomBytes(20'000);
    const QString id = device.importBlob(image, QStringLiteral("png"));
    const QString note = QStringLiteral("![](%1)\n").arg(AttachmentId::url(id, QStringLiteral("png")));
    AttachmentUploader uploader(device.environment());

    CloudSyncCredentials space = credentials;
    for (int change = 1; change <= 2; ++change) {
        SCOPED_TRACE(change);
        EXPECT_TRUE(uploader.carryOver(note));
        ASSERT_TRUE(device.keychain.deleteCredentials());
        space = CloudSyncCredentials::generate(relay->wsUrl());
        device.pair(space);
        ASSERT_TRUE(waitUntil([&] { return uploader.pendingCount() == 0 && !uploader.isRunning(); }));
    }
    TestDevice fresh;
    fresh.pair(space);
    AttachmentDownloader downloader(fresh.environment());
    fetch(downloader, AttachmentId::url(id, QStringLiteral("png")), id);
    ASSERT_TRUE(QFileInfo::exists(fresh.store.filePath(id, QStringLiteral("png"))))
        << "the picture is missing in the third space";
    EXPECT_EQ(TestSupport::readAll(fresh.store.filePath(id, QStringLiteral("png"))), image);
}
