// The sync engine's move of legacy attachment copies, run for real: the engine over a note
// held in memory and a state file in a temporary folder, the planner over real files below
// "Uploads", a real upload queue file, and the log lines as the system log gets them.

#include "AttachmentFixture.h"
#include "sync/EngineTestSupport.h"

#include "attachments/AttachmentDownloader.h"
#include "attachments/AttachmentId.h"
#include "attachments/AttachmentKeys.h"
#include "attachments/AttachmentMigrationDriver.h"
#include "attachments/AttachmentOutbox.h"
#include "attachments/AttachmentRefs.h"
#include "attachments/AttachmentUploader.h"
#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "model/TearLine.h"
#include "support/TestSupport.h"
#include "sync/SyncEngineCore.h"
#include "sync/SyncSnapshot.h"
#include "sync/SyncStateFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace EngineTest;

namespace {

const QString kNoCredentials = QStringLiteral("認証情報がありません(同期を有効化し直してください)");
const QString kA = QStringLiteral("SecAaaa1");
const QString kB = QStringLiteral("SecBbbb2");

QString tearLine(const QString &id)
{
    return TearLine::marker(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC), id, {});
}

// The "[attachment]" lines logged while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("narvelo.attachment.info=true"));
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }

    // The migration's own lines, without the uploader's.
    QStringList lines() const { return m_lines; }

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (s_lines && context.category && qstrcmp(context.category, "narvelo.attachment") == 0)
            s_lines->append(message);
    }

    static inline QStringList *s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// One device: the engine rig, the attachment side paired with the same credentials, a
// folder of legacy copies below "Uploads", and the driver wired to all of them.
struct World
{
    World()
        : legacy(AppPaths::applicationSupport() + QStringLiteral("/Uploads/Images/")
                 + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QDir().mkpath(legacy);
        device.pair(*rig.credentials);
        uploader = std::make_unique<AttachmentUploader>(device.environment());
        rig.migration = [this](CloudSyncEngine &engine) { driver().run(engine); };
    }

    AttachmentMigrationDriver driver()
    {
        AttachmentMigrationDriver::Dependencies d;
        d.idKey = [this] { return AttachmentDownloader::currentIdKey(device.environment()); };
        d.store = [this] { return std::optional<AttachmentBlobStore>(device.store); };
        d.backup = [this](const QString &content) {
            backups.append(content);
            return backupWorks;
        };
        d.uploader = uploader.get();
        d.plan = plan;
        return AttachmentMigrationDriver(std::move(d));
    }

    // A legacy copy; returns its URL as the note holds it.
    QString copy(const QString &name, const QByteArray &bytes)
    {
        TestSupport::writeAll(legacy + u'/' + name, bytes);
        return QUrl::fromLocalFile(legacy + u'/' + name).toString(QUrl::FullyEncoded);
    }

    // What the upload queue file holds.
    AttachmentOutbox::Entries queued() const
    {
        if (!QFile::exists(device.outboxFile))
            return {};
        return AttachmentOutbox::decode(TestSupport::readAll(device.outboxFile));
    }

    QString legacy;
    Rig rig;
    TestDevice device;
    std::unique_ptr<AttachmentUploader> uploader;
    QStringList backups;
    bool backupWorks = true;
    AttachmentMigrationDriver::Plan plan; // the real planner when empty
};

QStringList idsOf(const AttachmentOutbox::Entries &entries)
{
    QStringList ids;
    for (const AttachmentOutboxEntry &entry : entries)
        ids.append(entry.id);
    return ids;
}

} // namespace

// The five situations a start meets, each on a fresh device.
TEST(AttachmentMigrationDriver, EachStartLogsWhatItDidAndTouchesOnlyWhatItMoved)
{
    struct Row
    {
        const char *name;
        bool paired;
        int readable;
        int missing;
        bool withoutExtension;
        bool failVerification;
        QStringList log;
    };
    const QString failure = QStringLiteral("画像添付の数が変化した: 1 → 0 / ファイル添付の数が変化した: 0 → 1");
    const Row rows[] = {
        {"no legacy reference", true, 0, 0, false, false,
         {QStringLiteral("[attachment] 移行不要: 旧参照なし(本文 3 文字)")}},
        {"no credentials", false, 1, 0, false, false,
         {QStringLiteral("[attachment] 移行スキップ: 認証情報が読めない(未ペアリング or Keychain 不可)")}},
        {"verification failure", true, 1, 0, false, true,
         {QStringLiteral("[attachment] 移行開始: 旧参照 1 件"), QStringLiteral("[attachment] 移行を中断: ") + failure}},
        {"two readable, one missing", true, 2, 1, false, false,
         {QStringLiteral("[attachment] 移行開始: 旧参照 3 件"), QStringLiteral("[attachment] 読めなかった参照を据え置き: 1 件"),
          QStringLiteral("[attachment] 移行完了: 2 件")}},
        {"no extension", true, 1, 0, true, false,
         {QStringLiteral("[attachment] 移行開始: 旧参照 1 件"), QStringLiteral("[attachment] 移行完了: 1 件")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        World world;
        const QByteArray idKey = AttachmentKeys::idKey(world.rig.credentials->keyData);
        if (!row.paired) {
            world.rig.credentials.reset();
            world.device.keychain.deleteCredentials();
        }
        if (row.failVerification) {
            world.plan = [&failure](const QString &content, const QByteArray &key, const AttachmentBlobStore &store) {
                AttachmentMigrator::Result result = AttachmentMigrator::plan(content, key, store);
                result.content.reset();
                result.failures = failure.split(QStringLiteral(" / "));
                return result;
            };
        }
        QString note = QStringLiteral("日記\n");
        QStringList moved, kept;
        QList<AttachmentMigrator::Migrated> expected;
        for (int i = 0; i < row.readable; ++i) {
            const QByteArray bytes = QByteArray("legacy copy ") + QByteArray::number(i);
            const QString name = row.withoutExtension ? QStringLiteral("scan%1").arg(i) : QStringLiteral("p%1.png").arg(i);
            moved.append(world.copy(name, bytes));
            note += QStringLiteral("![%1](%2)\n").arg(i).arg(moved.last());
            expected.append({AttachmentId::compute(bytes, idKey),
                             row.withoutExtension ? std::nullopt : std::optional(QStringLiteral("png"))});
        }
        for (int i = 0; i < row.missing; ++i) {
            kept.append(QUrl::fromLocalFile(world.legacy + QStringLiteral("/gone%1.pdf").arg(i)).toString());
            note += QStringLiteral("[gone](%1)\n").arg(kept.last());
        }
        world.rig.note = note;
        LogCapture log;

        CloudSyncEngine &engine = world.rig.make();
        engine.start();

        EXPECT_EQ(log.lines(), row.log);
        const bool applies = row.paired && !row.failVerification && row.readable > 0;
        const bool backedUp = row.paired && row.readable + row.missing > 0;
        EXPECT_EQ(world.backups, backedUp ? QStringList{note} : QStringList{});
        if (!applies) {
            EXPECT_EQ(world.rig.note, note);
            EXPECT_EQ(world.rig.writes, 0);
            EXPECT_TRUE(world.queued().isEmpty());
        } else {
            QString rewritten = note;
            for (int i = 0; i < moved.size(); ++i)
                rewritten.replace(moved[i], AttachmentId::url(expected[i].id, expected[i].ext));
            EXPECT_EQ(world.rig.note, rewritten);
            const AttachmentOutbox::Entries queued = world.queued();
            ASSERT_EQ(queued.size(), expected.size());
            for (int i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(queued[i].id, expected[i].id);
                EXPECT_EQ(queued[i].ext, expected[i].ext);
            }
        }
        if (!row.paired) {
            EXPECT_EQ(engine.lastError(), kNoCredentials);
        }
    }
}

// The backup holds exactly the text the move read, with the edit the editor committed when
// the engine announced the read; without a backup nothing is moved.
TEST(AttachmentMigrationDriver, NoMoveWithoutABackupOfTheTextRead)
{
    World world;
    const QString url = world.copy(QStringLiteral("photo.png"), QByteArray("photo"));
    world.rig.note = QStringLiteral("![p](%1)\n").arg(url);
    world.backupWorks = false;
    LogCapture log;
    CloudSyncEngine &engine = world.rig.make();
    QObject::connect(&engine, &CloudSyncEngine::willApplyRemote, [&world] { world.rig.note += QStringLiteral("typed\n"); });

    engine.start();
    const QString committed = QStringLiteral("![p](%1)\ntyped\n").arg(url);
    EXPECT_EQ(world.backups, QStringList{committed});
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("[attachment] 移行開始: 旧参照 1 件"),
                                        QStringLiteral("[attachment] 移行を中断: バックアップ失敗")}));
    EXPECT_EQ(world.rig.note, committed);
    EXPECT_TRUE(world.device.store.usage().count == 0);
    EXPECT_FALSE(QFile::exists(world.device.outboxFile));

    // The next start, with a backup, moves it.
    world.backupWorks = true;
    world.rig.make().start();
    EXPECT_FALSE(world.rig.note.contains(url));
    EXPECT_EQ(world.queued().size(), 1);
}

// Nothing between the read of the note and its write lets the event loop run: an edit
// waiting in the queue lands after the rewrite, on the rewritten note, and is kept.
TEST(AttachmentMigrationDriver, AnEditWaitingInTheEventQueueIsNotOverwritten)
{
    World world;
    const QString url = world.copy(QStringLiteral("photo.png"), QByteArray("photo"));
    world.rig.note = QStringLiteral("![p](%1)\n").arg(url);
    QObject editor;
    QMetaObject::invokeMethod(&editor, [&world] { world.rig.note += QStringLiteral("typed\n"); }, Qt::QueuedConnection);

    world.rig.make().start();
    QCoreApplication::sendPostedEvents(&editor);

    EXPECT_FALSE(world.rig.note.contains(url));
    EXPECT_TRUE(world.rig.note.endsWith(QStringLiteral(")\ntyped\n"))) << world.rig.note.toStdString();
}

// The note refers to the new ids only once their uploads are saved: an upload queue that
// cannot be written stops the move before the note is touched.
TEST(AttachmentMigrationDriver, AnUploadQueueThatCannotBeSavedStopsTheMove)
{
    World world;
    const QString url = world.copy(QStringLiteral("photo.png"), QByteArray("photo"));
    world.rig.note = QStringLiteral("![p](%1)\n").arg(url);
    // The blobs are stored; from then on every file write fails.
    world.plan = [](const QString &content, const QByteArray &key, const AttachmentBlobStore &store) {
        AttachmentMigrator::Result result = AttachmentMigrator::plan(content, key, store);
        AtomicFile::setFaultInjector([](AtomicFile::Step step) { return step != AtomicFile::Step::Rename; });
        return result;
    };
    LogCapture log;

    world.rig.make().start();
    AtomicFile::setFaultInjector(nullptr);

    EXPECT_EQ(log.lines().value(log.lines().size() - 1), QStringLiteral("[attachment] 移行を中断: アップロード待ちを保存できない"));
    EXPECT_EQ(world.rig.note, QStringLiteral("![p](%1)\n").arg(url));
    EXPECT_EQ(world.rig.writes, 0);
}

// Enabling runs the move twice (inside its start and at its end): the second finds nothing.
TEST(AttachmentMigrationDriver, EnableMovesOnceAndPushesTheRewrittenNote)
{
    World world;
    const QString url = world.copy(QStringLiteral("photo.png"), QByteArray("photo"));
    world.rig.note = QStringLiteral("head\n") + tearLine(kA) + QStringLiteral("\n![p](%1)\n").arg(url);
    world.rig.credentials.reset();
    world.device.keychain.deleteCredentials();
    LogCapture log;
    CloudSyncEngine &engine = world.rig.make();
    // Enabling stores new credentials; the attachment side reads the same cache.
    world.rig.migration = [&world](CloudSyncEngine &e) {
        world.device.pair(*world.rig.credentials);
        world.driver().run(e);
    };
    ASSERT_TRUE(engine.enable(QStringLiteral("ws://127.0.0.1:1/v1/sync")));

    ASSERT_EQ(log.lines().size(), 3);
    EXPECT_EQ(log.lines()[1], QStringLiteral("[attachment] 移行完了: 1 件"));
    EXPECT_TRUE(log.lines()[2].startsWith(QStringLiteral("[attachment] 移行不要: 旧参照なし")));
    const QStringList refs = AttachmentRefs::extract(world.rig.note);
    ASSERT_EQ(refs.size(), 1);
    EXPECT_EQ(idsOf(world.queued()), refs);
    bool queuedRewritten = false;
    for (const OutboxEntry &entry : engine.syncState().outbox) {
        EXPECT_FALSE(entry.plaintext.contains(url));
        queuedRewritten = queuedRewritten || entry.plaintext.contains(refs[0]);
    }
    EXPECT_TRUE(queuedRewritten);
}

// A device already in sync: the state file is loaded before the move rewrites the note, so
// only the changed section is queued and nothing the state remembers is lost.
TEST(AttachmentMigrationDriver, ALoadedStateKeepsItsRevisionAndShadow)
{
    World world;
    const QString url = world.copy(QStringLiteral("photo.png"), QByteArray("photo"));
    world.rig.note = QStringLiteral("head\n") + tearLine(kA) + QStringLiteral("\nalpha\n") + tearLine(kB)
                     + QStringLiteral("\n![p](%1)\n").arg(url);
    CloudSyncEngine &first = world.rig.make();
    first.resetStateForJoin();
    SyncState state = SyncState::empty();
    SyncEngineCore::diff(SyncSnapshot::split(world.rig.note), state, first.deviceId(), 1'000);
    state.outbox.clear();
    state.lastServerRev = 42;
    state.maxSeenUpdatedAt = 1'000;
    ASSERT_TRUE(SyncStateFile::write(world.rig.statePath, state));

    CloudSyncEngine &engine = world.rig.make(); // a new process
    engine.start();

    EXPECT_FALSE(world.rig.note.contains(url));
    EXPECT_FALSE(engine.isPairing());
    const SyncState stored = *SyncStateFile::read(world.rig.statePath, 0).state;
    EXPECT_EQ(stored.lastServerRev, 42);
    ASSERT_EQ(stored.outbox.size(), 1);
    EXPECT_EQ(stored.outbox[0].id, kB);
    EXPECT_EQ(stored.shadow.at(QStringLiteral("head")), state.shadow.at(QStringLiteral("head")));
    EXPECT_EQ(stored.shadow.at(kA), state.shadow.at(kA));
}

// Joining a space: the move rewrites the note but the sync takes nothing in until the merge
// of the pairing, which then reads the rewritten note.
TEST(AttachmentMigrationDriver, AJoinStaysPairingAndTheMergeTakesTheRewrittenNote)
{
    World world;
    const QString url = world.copy(QStringLiteral("photo.png"), QByteArray("photo"));
    world.rig.note = QStringLiteral("head\n") + tearLine(kA) + QStringLiteral("\n![p](%1)\n").arg(url);
    CloudSyncEngine &engine = world.rig.make();
    engine.resetStateForJoin();
    const QByteArray stateFile = TestSupport::readAll(world.rig.statePath);

    engine.start();

    EXPECT_FALSE(world.rig.note.contains(url));
    EXPECT_TRUE(engine.isPairing());
    EXPECT_TRUE(engine.syncState().shadow.empty());
    EXPECT_TRUE(engine.syncState().outbox.isEmpty());
    EXPECT_EQ(TestSupport::readAll(world.rig.statePath), stateFile);

    world.rig.transport.inject(TransportEvent::connected());
    world.rig.transport.inject(SyncServerMessage{SyncServerMessage::Records{{}, 0, false}});
    EXPECT_FALSE(engine.isPairing());
    const QString ref = AttachmentRefs::extract(world.rig.note).value(0);
    ASSERT_FALSE(ref.isEmpty());
    bool merged = false;
    for (const OutboxEntry &entry : engine.syncState().outbox)
        merged = merged || entry.plaintext.contains(ref);
    EXPECT_TRUE(merged);
}

// The uploads are saved before the note refers to them: a process that ends right after
// writing the rewritten note leaves every id of the note in the upload queue file.
TEST(AttachmentMigrationDriver, AProcessEndingAfterTheRewriteLeavesEveryUploadQueued)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    World world;
    QString note = QStringLiteral("日記\n");
    for (int i = 0; i < 3; ++i)
        note += QStringLiteral("![%1](%2)\n").arg(i).arg(world.copy(QStringLiteral("p%1.png").arg(i), QByteArray::number(i)));
    world.rig.note = note;
    const QString written = TestSupport::freshDir(QStringLiteral("crash")) + QStringLiteral("/note.md");
    world.rig.afterWrite = [&written](const QString &text) {
        TestSupport::writeAll(written, text.toUtf8());
        ::_exit(0);
    };
    CloudSyncEngine &engine = world.rig.make();

    EXPECT_EXIT(engine.start(), ::testing::ExitedWithCode(0), "");

    const QString after = QString::fromUtf8(TestSupport::readAll(written));
    const QStringList refs = AttachmentRefs::extract(after);
    EXPECT_EQ(refs.size(), 3);
    QStringList queued = idsOf(world.queued());
    queued.sort();
    EXPECT_EQ(queued, refs);
}
