/*
 * Tests AttachmentUploader, which takes blob ids through enqueue and persists them to the outbox
 * file. In passes it checks each local blob, asks the relay by HEAD, and sends a PUT when the blob
 * is missing. Each entry is then either dropped or deferred by 5000 ms, and deferral rewrites the
 * entry's two counters and arms the device timer. TestDevice supplies the keychain, blob store,
 * clock and manual timer, and ScriptedHttpServer plays the relay and records each request. Tests
 * compare the in-memory entries, the decoded outbox file, the sequence of recorded methods and the
 * timer, waiting for passes with settle and waitUntil. The later tests cover re-pairing, discards
 * and carrying referenced blobs into a new space.
 */
#include "AttachmentFixture.h"
#include "ScriptedHttpServer.h"
#include "attachments/AttachmentCarryOver.h"
#include "attachments/AttachmentId.h"
#include "attachments/AttachmentOutbox.h"
#include "attachments/AttachmentUploader.h"
#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

#include <unistd.h>

namespace {

using Reply = ScriptedHttpServer::Reply;
using Request = ScriptedHttpServer::Request;
using Entries = AttachmentOutbox::Entries;
using AttachmentTest::settle;
using AttachmentTest::waitUntil;
using AttachmentTest::withoutDigests;

class UploaderTest : public ::testing::Test
{
protected:
    // The fault injector is process-wide, so it is cleared after each test, even one that failed
    // before resetting it.
    void TearDown() override { AtomicFile::setFaultInjector(nullptr); }

    std::unique_ptr<AttachmentUploader> makeUploader()
    {
        return std::make_unique<AttachmentUploader>(device.environment());
    }

    // Waits for the pass that the uploader has queued or started to end.
    static bool passEnds(AttachmentUploader &uploader)
    {
        // settle comes first so that a pass which is queued but not yet started is running by the
        // time isRunning is polled; otherwise the wait could return at once.
        settle();
        return waitUntil([&uploader] { return !uploader.isRunning(); });
    }

    Entries savedEntries() const
    {
        // A missing or unopenable file reads as an empty queue.
        QFile file(device.outboxFile);
        return file.open(QIODevice::ReadOnly) ? AttachmentOutbox::decode(file.readAll()) : Entries{};
    }

    QByteArray methods() const
    {
        QByteArrayList out;
        for (const Request &request : server.requests)
            out << request.method;
        // Gives a compact trace of the traffic, such as "HEAD PUT" for one missing blob that got
        // stored.
        return out.join(' ');
    }

    ScriptedHttpServer server;
    TestDevice device;
    // device is declared before t0 and so is initialised first, which makes its clock usable here.
    const qint64 t0 = device.clock.nowMs();
};

TEST_F(UploaderTest, WithoutCredentialsNothingRunsUntilTheyArrive)
{
    const CloudSyncCredentials credentials = CloudSyncCredentials::generate(server.wsUrl());
    device.pair(credentials);
    const QString id = device.importBlob("picture", QStringLiteral("png"));
    // Credentials go after the import, so the uploader starts with a blob but no pairing.
    device.keychain.deleteCredentials();

    auto uploader = makeUploader();
    uploader->enqueue(id, QStringLiteral("png"));
    settle();
    EXPECT_FALSE(uploader->isRunning());
    // No retry timer either: a missing pairing is waited out rather than counted as a failed
    // attempt.
    EXPECT_FALSE(device.timer()->isActive());
    EXPECT_TRUE(server.requests.isEmpty());
    // Both counters stay 0, so the entry is untouched, and the saved file matches it.
    EXPECT_EQ(withoutDigests(uploader->entries()), (Entries{{id, QStringLiteral("png"), 0, 0}}));
    EXPECT_EQ(savedEntries(), uploader->entries());

    // Joining the space again lets the queue go without another import.
    server.handler = [](const Request &request) { return Reply::answer(request.method == "HEAD" ? 404 : 201); };
    // Pairing again is enough to start a pass; nothing new is enqueued.
    device.pair(credentials);
    ASSERT_TRUE(waitUntil([&] { return uploader->pendingCount() == 0; }));
    EXPECT_EQ(methods(), "HEAD PUT");
    EXPECT_EQ(savedEntries(), Entries{});
}

// A launch: the uploader is made before the keychain has answered; the queue left by the
// last run goes out as soon as the credential cache is loaded.
TEST_F(UploaderTest, PendingEntriesGoOutOnceTheCredentialCacheHasLoaded)
{
    device.pair(CloudSyncCredentials::generate(server.wsUrl()));
    const QString id = device.importBlob("queued by the last run", QStringLiteral("png"));
    QDir().mkpath(QFileInfo(device.outboxFile).path());
    // Writes an entry as a previous run would leave it, already due because its time is t0 - 1.
    TestSupport::writeAll(device.outboxFile, AttachmentOutbox::encode({{id, QStringLiteral("png"), 2, t0 - 1}}));
    server.handler = [](const Request &request) { return Reply::answer(request.method == "HEAD" ? 404 : 201); };

    // A separate keychain that has not loaded its cache yet, standing in for the state at launch.
    CloudSyncKeychain atLaunch(device.memory, device.root + QStringLiteral("/Narvelo/cloudsync-credentials.json"));
    AttachmentEnvironment env = device.environment();
    env.keychain = &atLaunch;
    AttachmentUploader uploader(env);
    // The entry is read from the outbox file in the constructor.
    EXPECT_EQ(uploader.pendingCount(), 1);
    settle();
    // While the keychain is unloaded, no request goes out and no timer is armed.
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_FALSE(device.timer()->isActive());

    // Loading the cache is what starts the pass.
    atLaunch.load();
    ASSERT_TRUE(waitUntil([&] { return uploader.pendingCount() == 0 && !uploader.isRunning(); }));
    EXPECT_EQ(methods(), "HEAD PUT");
    EXPECT_EQ(savedEntries(), Entries{});
}

TEST_F(UploaderTest, EachOutcomeDropsOrDefers)
{
    const struct
    {
        const char *name;
        int head; // 0: the relay's answer is not HTTP
        // 0 where no PUT is expected, because the HEAD answer already decides the outcome.
        int put;
        bool deferred;
    } rows[] = {
        {"stored", 404, 201, false},
        {"already on the relay", 200, 0, false},
        {"refused for good", 404, 403, false},
        {"too large for the relay", 404, 413, false},
        {"PUT not found", 404, 404, true},
        {"server trouble", 503, 0, true},
        {"storage full", 404, 507, true},
        {"unauthorized: a pairing state", 401, 0, true},
        {"no HTTP answer", 0, 0, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh device for each row, so the outbox file and timer of one row never reach the
        // next.
        TestDevice dev;
        dev.pair(CloudSyncCredentials::generate(server.wsUrl()));
        const QString id = dev.importBlob(row.name, std::nullopt);
        server.handler = [&row](const Request &request) {
            if (row.head == 0)
                return Reply::of(Reply::Action::NotHttp);
            return Reply::answer(request.method == "HEAD" ? row.head : row.put);
        };
        AttachmentUploader uploader(dev.environment());
        uploader.enqueue(id, std::nullopt);
        ASSERT_TRUE(passEnds(uploader));
        // By the table, a stored or existing blob, 403 and 413 drop the entry. A PUT 404, 503,
        // 507, a HEAD 401 and a non-HTTP answer defer it with the counters set to 1 and now plus
        // 5000.
        const Entries expected = row.deferred ? Entries{{id, std::nullopt, 1, dev.clock.nowMs() + 5'000}} : Entries{};
        EXPECT_EQ(withoutDigests(uploader.entries()), expected);
        EXPECT_EQ(withoutDigests(AttachmentOutbox::decode(TestSupport::readAll(dev.outboxFile))), expected);
        EXPECT_EQ(dev.timer()->isActive(), row.deferred);
        if (row.deferred) {
            // A first deferral waits exactly 5000 ms.
            EXPECT_EQ(dev.timer()->delay(), std::chrono::milliseconds(5'000));
        }
    }
}

TEST_F(UploaderTest, AnUnusableEndpointWaitsRatherThanDrops)
{
    // An https endpoint has no blob URL. The entry is deferred like a transient failure instead of
    // being dropped.
    device.pair(CloudSyncCredentials::generate(QStringLiteral("https://relay.example.com/v1/sync")));
    const QString id = device.importBlob("bytes", std::nullopt);
    auto uploader = makeUploader();
    uploader->enqueue(id, std::nullopt);
    ASSERT_TRUE(passEnds(*uploader));
    EXPECT_EQ(withoutDigests(uploader->entries()), (Entries{{id, std::nullopt, 1, t0 + 5'000}}));
}

TEST_F(UploaderTest, LocalFilesDecideBeforeTheNetwork)
{
    device.pair(CloudSyncCredentials::generate(server.wsUrl()));
    server.handler = [](const Request &request) { return Reply::answer(request.method == "HEAD" ? 404 : 201); };

    const QString missing = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString changed = device.importBlob("original", QStringLiteral("txt"));
    // Overwrites the imported file, so its bytes no longer match what was imported.
    TestSupport::writeAll(device.store.filePath(changed, QStringLiteral("txt")), "edited on disk");
    const QString huge = QStringLiteral("1123456789abcdef0123456789abcdef");
    {
        QFile file(device.store.filePath(huge, std::nullopt));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // resize makes a sparse file one byte over the plaintext limit without writing its
        // contents.
        ASSERT_TRUE(file.resize(AttachmentTransfer::kMaxPlaintextBytes + 1)); // sparse
    }

    // A folder where the file belongs is no blob either; nor is a link to nothing.
    const QString folder = QStringLiteral("2123456789abcdef0123456789abcdef");
    ASSERT_TRUE(QDir().mkpath(device.store.filePath(folder, std::nullopt)));
    const QString dangling = QStringLiteral("3123456789abcdef0123456789abcdef");
    // A symlink whose target does not exist.
    ASSERT_TRUE(QFile::link(device.root + QStringLiteral("/gone"), device.store.filePath(dangling, std::nullopt)));

    auto uploader = makeUploader();
    uploader->enqueue(missing, std::nullopt);
    uploader->enqueue(changed, QStringLiteral("txt"));
    uploader->enqueue(huge, std::nullopt);
    uploader->enqueue(folder, std::nullopt);
    uploader->enqueue(dangling, std::nullopt);
    // A path-like id is refused at enqueue, which is why five entries are pending and not six.
    uploader->enqueue(QStringLiteral("../../etc/passwd"), std::nullopt); // never queued
    EXPECT_EQ(uploader->pendingCount(), 5);
    ASSERT_TRUE(passEnds(*uploader));
    EXPECT_EQ(uploader->entries(), Entries{});
    // All five are dropped from local checks alone, with no HEAD sent.
    EXPECT_TRUE(server.requests.isEmpty());
}

// A new pairing changes the id key, not the attachment: an upload queued under the old
// space still goes out, under the id the note refers to; only bytes changed on disk since
// they were queued are held back.
TEST_F(UploaderTest, APendingUploadSurvivesRePairingUnlessItsBytesChanged)
{
    device.pair(CloudSyncCredentials::generate(server.wsUrl()));
    server.handler = [](const Request &request) { return Reply::answer(request.method == "HEAD" ? 404 : 201); };
    const QString intact = device.importBlob("queued before the new pairing", QStringLiteral("txt"));
    const QString damaged = device.importBlob("damaged after it was queued", std::nullopt);

    auto uploader = makeUploader();
    uploader->enqueue(intact, QStringLiteral("txt"));
    uploader->enqueue(damaged, std::nullopt);
    // Before the pass runs: another space, and one blob spoiled on disk.
    device.pair(CloudSyncCredentials::generate(server.wsUrl()));
    TestSupport::writeAll(device.store.filePath(damaged, std::nullopt), "spoiled");
    // The queue file is read again at the next launch: the digests survive it.
    auto relaunched = makeUploader();
    uploader.reset();
    ASSERT_TRUE(passEnds(*relaunched));

    EXPECT_EQ(relaunched->entries(), Entries{});
    // Only the intact blob is uploaded. The spoiled one no longer matches its saved digest and is
    // dropped without a request.
    EXPECT_EQ(methods(), "HEAD PUT");
    ASSERT_EQ(server.requests.size(), 2);
    // The PUT goes to the id the note refers to, even under the new pairing.
    EXPECT_TRUE(server.requests.last().path.endsWith(intact.toLatin1()));
}

// Only a file that is not there drops its entry; one that cannot be read now may be
// readable later.
TEST_F(UploaderTest, AnUnreadableFileIsKeptForLater)
{
    device.pair(CloudSyncCredentials::generate(server.wsUrl()));
    const struct
    {
        const char *name;
        bool needsPermissions; // root reads files whatever their permission bits say
        std::function<void(const QString &path)> spoil;
    } rows[] = {
        // Reading the start of the process's own memory fails with an I/O error, for root too.
        {"an I/O error", false,
         [](const QString &path) {
             QFile::remove(path);
             // Replaces the blob with a link, so opening the path succeeds but reading fails.
             ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), path));
         }},
        {"no permission", true,
         [](const QString &path) { QFile::setPermissions(path, QFileDevice::Permissions()); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Permission bits do not stop root, so the permission row cannot fail the read and is
        // skipped.
        if (row.needsPermissions && ::geteuid() == 0)
            continue;
        server.requests.clear();
        const QString id = device.importBlob(row.name, std::nullopt);
        row.spoil(device.store.filePath(id, std::nullopt));
        auto uploader = makeUploader();
        uploader->enqueue(id, std::nullopt);
        ASSERT_TRUE(passEnds(*uploader));
        // A read error defers the entry like a network failure, and no request is sent.
        EXPECT_EQ(withoutDigests(uploader->entries()), (Entries{{id, std::nullopt, 1, t0 + 5'000}}));
        EXPECT_TRUE(server.requests.isEmpty());
        // Removing the outbox makes the next row's new uploader start with an empty queue.
        QFile::remove(device.outboxFile);
    }
}

TEST_F(UploaderTest, AnEntryQueuedDuringAPassRunsRightAfterIt)
{
    device.pair(CloudSyncCredentials::generate(server.wsUrl()));
    const QString first = device.importBlob("first", std::nullopt);
    const QString second = device.importBlob("second", std::nullopt);
    auto uploader = makeUploader();
    server.handler = [&](const Request &request) {
        if (request.method == "HEAD" && request.path.endsWith(first.toLatin1())) {
            // The pass has its snapshot; this entry waits for the next pass.
            uploader->enqueue(second, std::nullopt);
            EXPECT_TRUE(uploader->isRunning());
        }
        return Reply::answer(request.method == "HEAD" ? 404 : 201);
    };
    uploader->enqueue(first, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return uploader->pendingCount() == 0 && !uploader->isRunning(); }));
    // Two HEAD and PUT pairs, so indexes 1 and 3 are the PUTs for first and second in that order.
    ASSERT_EQ(server.requests.size(), 4);
    EXPECT_TRUE(server.requests[1].path.endsWith(first.toLatin1()));
    EXPECT_TRUE(server.requests[3].path.endsWith(second.toLatin1()));
}

TEST_F(UploaderTest, RetriesWhenTheTimerFires)
{
    device.pair(CloudSyncCredentials::generate(server.wsUrl()));
    const QString id = device.importBlob("retry me", std::nullopt);
    int heads = 0;
    server.handler = [&heads](const Request &request) {
        if (request.method == "HEAD")
            return Reply::answer(++heads == 1 ? 503 : 404);
        return Reply::answer(201);
    };
    auto uploader = makeUploader();
    uploader->enqueue(id, std::nullopt);
    ASSERT_TRUE(passEnds(*uploader));
    ASSERT_TRUE(device.timer()->isActive());
    EXPECT_EQ(device.timer()->delay(), std::chrono::milliseconds(5'000));

    // The clock is moved to the due time before the timer fires, so the entry counts as due when
    // the pass runs.
    device.clock.advanceMs(5'000);
    device.timer()->fire();
    ASSERT_TRUE(passEnds(*uploader));
    EXPECT_EQ(uploader->entries(), Entries{});
    EXPECT_EQ(methods(), "HEAD HEAD PUT");
    // With the queue empty, the timer is left stopped.
    EXPECT_FALSE(device.timer()->isActive());
}

TEST_F(UploaderTest, TheQueueSurvivesAFailedSave)
{
    const QString a = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    const QString b = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    // There is no pairing, so entries stay queued and only saving is tested.
    auto uploader = makeUploader(); // not paired: entries stay queued
    uploader->enqueue(a, std::nullopt);
    // The injector returns false only for the Write step, so every save fails there while the
    // other steps proceed.
    AtomicFile::setFaultInjector([](AtomicFile::Step step) { return step != AtomicFile::Step::Write; });
    uploader->enqueue(b, QStringLiteral("pdf"));
    EXPECT_EQ(uploader->pendingCount(), 2);
    // The in-memory queue has both entries, but the file still holds only the last save that
    // succeeded.
    EXPECT_EQ(withoutDigests(savedEntries()), (Entries{{a, std::nullopt, 0, 0}}));

    AtomicFile::setFaultInjector(nullptr);
    // Enqueuing a again is a duplicate; the saved order becomes b then a, so the repeated id moves
    // behind b and its counters stay 0.
    uploader->enqueue(a, std::nullopt);
    EXPECT_EQ(withoutDigests(savedEntries()), (Entries{{b, QStringLiteral("pdf"), 0, 0}, {a, std::nullopt, 0, 0}}));
}

TEST_F(UploaderTest, TheQueueFileLivesBesideTheSyncState)
{
    const QString support = TestSupport::freshDir(QStringLiteral("support"));
    // The override is cleared right after resolving, so later tests see the normal path.
    AppPaths::setApplicationSupportOverride(support);
    const AttachmentEnvironment env = AttachmentEnvironment().resolved();
    AppPaths::setApplicationSupportOverride(QString());
    EXPECT_EQ(env.outboxFile, support + QStringLiteral("/Narvelo/attachment-outbox.json"));
}

TEST_F(UploaderTest, AnUnreadableQueueFileStartsEmptyAndIsReplaced)
{
    QDir().mkpath(QFileInfo(device.outboxFile).path());
    TestSupport::writeAll(device.outboxFile, "this is not JSON");
    auto uploader = makeUploader();
    EXPECT_EQ(uploader->pendingCount(), 0);
    // Loading does not rewrite an unreadable file; it stays as it was until the next save.
    EXPECT_EQ(TestSupport::readAll(device.outboxFile), "this is not JSON");
    uploader->enqueue(QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), std::nullopt);
    // The first save replaces the unreadable content with a valid queue.
    EXPECT_EQ(savedEntries().size(), 1);
}

} // namespace

// A discard and a new pairing while a pass is under way: the old space's answer about an
// entry must not take the entry queued for the new space off the queue.
TEST_F(UploaderTest, AnUploadAnsweredByTheOldSpaceAfterADiscardIsMadeAgainInTheNew)
{
    // Two spaces on the same scripted server, told apart only by the x-user-id header of each
    // request.
    const CloudSyncCredentials space1 = CloudSyncCredentials::generate(server.wsUrl());
    const CloudSyncCredentials space2 = CloudSyncCredentials::generate(server.wsUrl());
    device.pair(space1);
    const QString id = device.importBlob("a picture of the old space", QStringLiteral("png"));
    const QString note = QStringLiteral("![](%1)\n").arg(AttachmentId::url(id, QStringLiteral("png")));
    auto uploader = makeUploader();
    server.handler = [&](const Request &request) {
        // The first request is the HEAD under space1.
        if (server.requests.size() == 1) {
            // The old space's relay has it; meanwhile the user discards and enables anew.
            EXPECT_TRUE(uploader->carryOver(note));
            device.keychain.deleteCredentials();
            device.pair(space2);
            // This 200 comes from the old space. If it removed the entry, the id queued for space2
            // would never be uploaded.
            return Reply::answer(200);
        }
        return Reply::answer(request.method == "HEAD" ? 404 : 201);
    };
    uploader->enqueue(id, QStringLiteral("png"));
    // Waits for at least three requests as well, so the check does not pass between the discard
    // and the new pass.
    ASSERT_TRUE(waitUntil([&] { return server.requests.size() >= 3 && uploader->pendingCount() == 0 && !uploader->isRunning(); }));
    settle();
    EXPECT_EQ(methods(), "HEAD HEAD PUT");
    QByteArrayList users;
    for (const Request &request : server.requests)
        users << request.headers.value("x-user-id");
    // The first HEAD went out as space1 and both later requests as space2.
    EXPECT_EQ(users, QByteArrayList({space1.userId.toUtf8(), space2.userId.toUtf8(), space2.userId.toUtf8()}));
    EXPECT_EQ(savedEntries(), Entries{});
}

// What a change of space takes along: each referenced id whose blob file is here once,
// with the extension its file has.
TEST(AttachmentCarryOver, TakesTheReferencedBlobsThatAreHere)
{
    TestDevice device;
    // An endpoint that is never contacted; present only looks at the note and the blob store.
    device.pair(CloudSyncCredentials::generate(QStringLiteral("ws://127.0.0.1:1/v1/sync")));
    const QString png = device.importBlob("png", QStringLiteral("png"));
    const QString bare = device.importBlob("bare", std::nullopt);
    device.importBlob("not in the note", QStringLiteral("txt"));
    const QString stray = device.importBlob("only a temporary copy", std::nullopt);
    // Renaming leaves only a temporary copy, so that id counts as absent.
    QFile::rename(device.store.filePath(stray, std::nullopt), device.store.filePath(stray, std::nullopt) + ".tmp~x");
    const QString missing = QStringLiteral("0123456789abcdef0123456789abcdef");
    // The note references png twice, once with an uppercase extension, and also refers to bare,
    // stray and missing. Only png, once and with the lowercase extension of its file, and bare
    // remain.
    const QString note = QStringLiteral("![a](%1) ![again](%1) [b](%2)\n[c](%3) [d](%4)\n")
                             .arg(AttachmentId::url(png, QStringLiteral("PNG")), AttachmentId::url(bare),
                                  AttachmentId::url(stray), AttachmentId::url(missing, QStringLiteral("pdf")));
    QList<AttachmentId::Reference> expected{{png, QStringLiteral("png")}, {bare, std::nullopt}};
    // The result is compared in id order.
    std::sort(expected.begin(), expected.end(), [](const auto &x, const auto &y) { return x.id < y.id; });
    EXPECT_EQ(AttachmentCarryOver::present(note, device.store), expected);
    EXPECT_EQ(AttachmentCarryOver::present(QStringLiteral("no references"), device.store), QList<AttachmentId::Reference>());
    // A store rooted at a directory that does not exist yields nothing.
    EXPECT_EQ(AttachmentCarryOver::present(note, AttachmentBlobStore(device.root + "/none")), QList<AttachmentId::Reference>());
}

// An entry still waiting from an earlier space is queued again for the next one: the digest
// taken under its own key goes with it, so that it is not mistaken for a damaged blob.
TEST_F(UploaderTest, AnEntryQueuedAgainUnderALaterPairingKeepsItsDigest)
{
    device.pair(CloudSyncCredentials::generate(server.wsUrl()));
    const QString id = device.importBlob("never reached the first space", std::nullopt);
    // 503 to everything defers the entry under the first pairing.
    server.handler = [](const Request &) { return Reply::answer(503); };
    auto uploader = makeUploader();
    uploader->enqueue(id, std::nullopt);
    ASSERT_TRUE(passEnds(*uploader));
    ASSERT_EQ(withoutDigests(uploader->entries()), (Entries{{id, std::nullopt, 1, t0 + 5'000}}));

    server.requests.clear();
    server.handler = [](const Request &request) { return Reply::answer(request.method == "HEAD" ? 404 : 201); };
    device.pair(CloudSyncCredentials::generate(server.wsUrl()));
    // Carries over a note that references only this id, under the new pairing.
    EXPECT_TRUE(uploader->carryOver(AttachmentId::url(id)));
    ASSERT_TRUE(waitUntil([&] { return uploader->pendingCount() == 0 && !uploader->isRunning(); }));
    // HEAD then PUT: the digest kept from the first pairing let the blob pass the local check
    // instead of being dropped as changed.
    EXPECT_EQ(methods(), "HEAD PUT");
}
