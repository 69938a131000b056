#include "app/StaleTemporaries.h"
#include "foundation/AtomicFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

const QString kUuid = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
const QString kBlob = QStringLiteral("0123456789abcdef0123456789abcdef");

void put(const QString &path, const QDateTime &modified)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("partial");
    ASSERT_TRUE(file.flush()); // before the time is set, or the write would stamp it again
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

QStringList entries(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// A run killed during a write leaves ".<name>.tmp-<UUID>" beside the target. The next
// start removes the old ones of the names the application writes in its own folders, and
// nothing else: not a young one (another instance may be writing), not a user's file that
// merely looks alike, not a link.
TEST(StaleTemporaries, StartRemovesOldTemporariesOfOwnNamesOnly)
{
    const QString support = TestSupport::freshDir("support");
    const QString data = support + "/Narvelo";
    const QString blobs = support + "/Uploads/Blobs";
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(QDir().mkpath(blobs));
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const QDateTime old = now.addSecs(-3600);

    const QStringList removed{
        data + "/.cloudsync-state.json.tmp-" + kUuid,
        data + "/.cloudsync-credentials.json.tmp-" + kUuid,
        data + "/.attachment-outbox.json.tmp-" + kUuid,
        blobs + "/." + kBlob + ".tmp-" + kUuid,
        blobs + "/." + kBlob + ".png.tmp-" + kUuid,
    };
    const QStringList kept{
        data + "/cloudsync-state.json",
        data + "/.notes.txt.tmp-" + kUuid,                                 // not a name we write
        data + "/.cloudsync-state.json.tmp-" + kUuid.toLower(),           // not our UUID form
        data + "/.cloudsync-state.json.tmp-" + kUuid.left(35),            // cut short
        blobs + "/." + kBlob + ".PNG.tmp-" + kUuid,                        // not a sanitised extension
        blobs + "/.ABCDEF.tmp-" + kUuid,                                   // not an id
        support + "/.cloudsync-state.json.tmp-" + kUuid,                   // not a swept folder
    };
    for (const QString &path : removed + kept)
        put(path, old);
    const QString young = data + "/.attachment-outbox.json.tmp-" + QStringLiteral("1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    put(young, now.addSecs(-60));
    const QString link = data + "/.cloudsync-state.json.tmp-" + QStringLiteral("2F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    ASSERT_TRUE(QFile::link(data + "/cloudsync-state.json", link));

    EXPECT_EQ(StaleTemporaries::sweep(support, now), removed.size());
    for (const QString &path : removed)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    for (const QString &path : kept + QStringList{young})
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(data + "/cloudsync-state.json"));
}

// The sweep recognises exactly the names the writer gives its temporaries.
TEST(StaleTemporaries, TemporaryNamesAreTheWritersOwn)
{
    const QString dir = TestSupport::freshDir("atomic");
    QStringList during;
    // Seen while the write is under way: the temporary exists beside the target.
    AtomicFile::setFaultInjector([&](AtomicFile::Step step) {
        if (step == AtomicFile::Step::Rename)
            during = entries(dir);
        return true;
    });
    ASSERT_TRUE(AtomicFile::write(dir + "/a.json", "x"));
    AtomicFile::setFaultInjector(nullptr);
    ASSERT_EQ(during.size(), 1);
    QString name;
    EXPECT_TRUE(AtomicFile::isTemporaryOf(during.first(), &name)) << during.first().toStdString();
    EXPECT_EQ(name, "a.json");
    for (const QString &other : {QString("a.json"), QString(".tmp-" + kUuid), QString("..tmp-" + kUuid),
                                 QString(".a.json.tmp-" + kUuid + "X"), QString("a.json.tmp-" + kUuid)})
        EXPECT_FALSE(AtomicFile::isTemporaryOf(other)) << other.toStdString();
}

} // namespace
