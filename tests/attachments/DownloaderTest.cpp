/*
 * Drives AttachmentDownloader against a scripted local HTTP server, covering fetching and opening
 * sealed blobs, storing them, announcing arrivals, timed retries of not-found answers, giving up
 * on answers that cannot change, the device id header and failed disk writes. The fixture pairs a
 * test device with credentials generated for the server's URL. The server answers every request
 * with whatever `next` holds when the request arrives. The request helper waits until the id
 * leaves the in-flight set and then settles, so counts read afterwards are final.
 */
#include "AttachmentFixture.h"
#include "ScriptedHttpServer.h"
#include "attachments/AttachmentCrypto.h"
#include "attachments/AttachmentDownloader.h"
#include "attachments/AttachmentId.h"
#include "attachments/AttachmentKeys.h"
#include "foundation/AtomicFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using Reply = ScriptedHttpServer::Reply;
using Request = ScriptedHttpServer::Request;
using AttachmentTest::settle;
using AttachmentTest::waitUntil;

const QString kId = QStringLiteral("0123456789abcdef0123456789abcdef");

class DownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device.pair(credentials);
        server.handler = [this](const Request &) { return next; };
    }
    void TearDown() override { AtomicFile::setFaultInjector(nullptr); }

    // A blob as the relay would hold it for `plaintext` under this pairing.
    Reply sealedAnswer(const QByteArray &plaintext, const QString &id = kId) const
    {
        // Seals with the encryption key derived from the pairing's key data, the pairing the
        // downloader's device also uses.
        return Reply::answer(200, AttachmentCrypto::seal(plaintext, AttachmentKeys::encKey(credentials.keyData), id));
    }

    int gets() const { return int(server.requests.size()); }

    // Asks for `url` and waits until the download it may have started is over.
    void request(AttachmentDownloader &downloader, const QUrl &url, const QString &id = kId)
    {
        downloader.requestIfNeeded(url);
        // settle afterwards lets signals queued by the finished download reach spies before the
        // caller reads counts.
        ASSERT_TRUE(waitUntil([&] { return !downloader.isInFlight(id); }));
        settle();
    }

    ScriptedHttpServer server;
    Reply next = Reply::answer(404);
    CloudSyncCredentials credentials = CloudSyncCredentials::generate(server.wsUrl());
    TestDevice device;
    const QUrl ref{QStringLiteral("narvelo://att/") + kId + QStringLiteral(".png")};
};

TEST_F(DownloaderTest, FetchesOpensStoresAndAnnounces)
{
    AttachmentDownloader downloader(device.environment());
    QSignalSpy arrived(&downloader, &AttachmentDownloader::attachmentsDownloaded);
    next = sealedAnswer("png bytes");

    downloader.requestIfNeeded(ref);
    downloader.requestIfNeeded(ref); // a second card with the same picture
    // Both calls share one download: the id is in flight right after the first call, and the
    // server sees a single GET.
    EXPECT_TRUE(downloader.isInFlight(kId));
    ASSERT_TRUE(waitUntil([&] { return arrived.count() == 1; }));
    EXPECT_EQ(gets(), 1);
    EXPECT_EQ(server.requests[0].method, "GET");
    EXPECT_EQ(arrived[0][0].toStringList(), QStringList{kId});
    const QString path = device.store.filePath(kId, QStringLiteral("png"));
    // The stored file holds the opened plaintext, not the sealed bytes, under the id plus the
    // reference's extension.
    EXPECT_EQ(TestSupport::readAll(path), "png bytes");
    EXPECT_EQ(AttachmentTest::fileMode(path), 0600);

    // Present now: nothing more to fetch. A file URL or other text never downloads.
    request(downloader, ref);
    request(downloader, QUrl::fromLocalFile(QStringLiteral("/tmp/x.png")));
    // None of these three requests reaches the server: the blob is already on disk, the second is
    // a file URL, and the third is a web URL even though it ends in the id.
    request(downloader, QUrl(QStringLiteral("https://example.com/") + kId));
    EXPECT_EQ(gets(), 1);
    EXPECT_EQ(arrived.count(), 1);
}

TEST_F(DownloaderTest, NotFoundIsRetriedEveryThirtySecondsAtMostTenTimes)
{
    AttachmentDownloader downloader(device.environment());
    // Nine rounds, each with a request, then a request 29,999 ms later that is too soon, then 1 ms
    // more, so the next round starts exactly 30,000 ms after the last GET.
    for (int i = 1; i <= 9; ++i) {
        request(downloader, ref);
        ASSERT_EQ(gets(), i);
        device.steadyClock.advanceMs(29'999);
        request(downloader, ref);
        ASSERT_EQ(gets(), i); // too soon
        device.steadyClock.advanceMs(1);
    }
    request(downloader, ref);
    EXPECT_EQ(gets(), 10);
    // After the tenth GET even an hour brings no eleventh, yet the id is not given up: running out
    // of not-found retries stays separate from a permanent failure.
    device.steadyClock.advanceMs(3'600'000);
    request(downloader, ref);
    EXPECT_EQ(gets(), 10);
    EXPECT_FALSE(downloader.isGivenUp(kId));
}

TEST_F(DownloaderTest, ASuccessClearsTheNotFoundCount)
{
    AttachmentDownloader downloader(device.environment());
    // Nine not-found answers spaced 30,000 ms apart, so the success below is the tenth and last
    // allowed GET.
    for (int i = 0; i < 9; ++i) {
        request(downloader, ref);
        device.steadyClock.advanceMs(30'000);
    }
    next = sealedAnswer("finally");
    request(downloader, ref);
    ASSERT_EQ(gets(), 10);
    ASSERT_TRUE(QFile::remove(device.store.filePath(kId, QStringLiteral("png"))));

    // Gone again: asked for at once and ten more times, as if never missed.
    next = Reply::answer(404);
    request(downloader, ref);
    EXPECT_EQ(gets(), 11);
    device.steadyClock.advanceMs(30'000);
    request(downloader, ref);
    EXPECT_EQ(gets(), 12);
}

TEST_F(DownloaderTest, GivesUpOnlyOnWhatCannotChange)
{
    // Twenty bytes of 'z' are no sealed blob, so opening fails. That failure and the 401 and 403
    // answers are final, while 502 and a connection closing without HTTP are worth another try.
    const struct
    {
        const char *name;
        Reply reply;
        bool givenUp;
    } rows[] = {
        {"does not open", Reply::answer(200, QByteArray(20, 'z')), true},
        {"unauthorized", Reply::answer(401), true},
        {"refused", Reply::answer(403), true},
        {"bad gateway", Reply::answer(502), false},
        {"not HTTP", Reply::of(Reply::Action::NotHttp), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty request log and a fresh downloader, so no count or
        // given-up state carries over between rows.
        server.requests.clear();
        AttachmentDownloader downloader(device.environment());
        QSignalSpy arrived(&downloader, &AttachmentDownloader::attachmentsDownloaded);
        next = row.reply;
        request(downloader, ref);
        const int afterFirst = gets();
        EXPECT_GE(afterFirst, 1);
        // The second request follows with no clock advance, yet for rows not given up the server
        // sees more requests, so these failures do not wait out the 30,000 ms that follows a
        // not-found answer.
        request(downloader, ref);
        EXPECT_EQ(downloader.isGivenUp(kId), row.givenUp);
        // Counted at the server: the network stack itself may send an idempotent GET again
        // when the connection closes without an HTTP answer.
        if (row.givenUp)
            EXPECT_EQ(gets(), afterFirst);
        else
            EXPECT_GT(gets(), afterFirst);
        EXPECT_EQ(arrived.count(), 0);
        EXPECT_FALSE(QFileInfo::exists(device.store.filePath(kId, QStringLiteral("png"))));
    }
}

// Attachment requests carry the same device id as the sync connection: the stored one,
// whatever its form, or a new one stored for both when none (or an empty one) is there.
TEST_F(DownloaderTest, TransfersCarryTheStoredDeviceId)
{
    const QString key = QStringLiteral("sync.cloud.deviceId");
    device.settings.setValue(key, QStringLiteral("mac-Kept0001"));
    EXPECT_EQ(AttachmentDownloader::makeTransfer(device.environment())->deviceId, QStringLiteral("mac-Kept0001"));

    device.settings.setValue(key, QString());
    const QString created = AttachmentDownloader::currentDeviceId(device.environment());
    EXPECT_FALSE(created.isEmpty());
    EXPECT_EQ(device.settings.string(key), created);
    EXPECT_EQ(AttachmentDownloader::currentDeviceId(device.environment()), created);

    AttachmentDownloader downloader(device.environment());
    request(downloader, ref);
    ASSERT_EQ(gets(), 1);
    EXPECT_EQ(server.requests[0].headers.value("x-device-id"), created.toUtf8());
}

TEST_F(DownloaderTest, NothingStartsWithoutPairingOrStore)
{
    device.hasStore = false;
    AttachmentDownloader noStore(device.environment());
    noStore.requestIfNeeded(ref);
    // Without a store nothing goes in flight; below, a store with no credentials in the keychain
    // has the same effect.
    EXPECT_FALSE(noStore.isInFlight(kId));

    device.hasStore = true;
    device.keychain.deleteCredentials();
    AttachmentDownloader unpaired(device.environment());
    unpaired.requestIfNeeded(ref);
    EXPECT_FALSE(unpaired.isInFlight(kId));
    settle();
    EXPECT_EQ(gets(), 0);
}

TEST_F(DownloaderTest, ADiskFullLeavesNoFileAndAllowsARetry)
{
    AttachmentDownloader downloader(device.environment());
    QSignalSpy arrived(&downloader, &AttachmentDownloader::attachmentsDownloaded);
    next = sealedAnswer("pixels");
    // Only the Write step fails, so the fetched and opened blob cannot be stored.
    AtomicFile::setFaultInjector([](AtomicFile::Step step) { return step != AtomicFile::Step::Write; });
    request(downloader, ref);
    EXPECT_EQ(arrived.count(), 0);
    EXPECT_FALSE(downloader.isGivenUp(kId));
    EXPECT_EQ(QDir(device.store.baseDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());

    AtomicFile::setFaultInjector(nullptr);
    // Asked again with no clock advance, the download runs at once, so a failed store imposes no
    // wait.
    request(downloader, ref);
    EXPECT_EQ(gets(), 2);
    EXPECT_EQ(arrived.count(), 1);
    EXPECT_EQ(TestSupport::readAll(device.store.filePath(kId, QStringLiteral("png"))), "pixels");
}

// Lets the test end downloads by hand, several within one turn of the event loop.
class HandDownloader : public AttachmentDownloader
{
public:
    using AttachmentDownloader::AttachmentDownloader;
    using AttachmentDownloader::downloadFinished;
};

TEST_F(DownloaderTest, ArrivalsWithinOneTurnShareOneAnnouncement)
{
    HandDownloader downloader(device.environment());
    QSignalSpy arrived(&downloader, &AttachmentDownloader::attachmentsDownloaded);
    const QStringList ids = {QStringLiteral("cccccccccccccccccccccccccccccccc"),
                             QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
                             QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb")};
    // Three completions arrive within one turn of the event loop, and the signal waits for that
    // turn to end.
    for (const QString &id : ids)
        downloader.downloadFinished(id, QStringLiteral("jpg"), std::nullopt, id.toLatin1());
    EXPECT_EQ(arrived.count(), 0);
    settle();
    ASSERT_EQ(arrived.count(), 1);
    // One signal lists all three ids in finishing order, not sorted.
    EXPECT_EQ(arrived[0][0].toStringList(), ids); // finishing order

    // A file that appeared meanwhile (imported here) is kept as it is, and still announced.
    TestSupport::writeAll(device.store.filePath(kId, std::nullopt), "imported here");
    // The file written beforehand keeps its contents and the downloaded bytes are dropped, yet the
    // id is still announced.
    downloader.downloadFinished(kId, std::nullopt, std::nullopt, "downloaded");
    settle();
    ASSERT_EQ(arrived.count(), 2);
    EXPECT_EQ(arrived[1][0].toStringList(), QStringList{kId});
    EXPECT_EQ(TestSupport::readAll(device.store.filePath(kId, std::nullopt)), "imported here");

    // Failures are never announced.
    downloader.downloadFinished(kId, std::nullopt, AttachmentTransferError::server(500), {});
    settle();
    EXPECT_EQ(arrived.count(), 2);
}

} // namespace
