/*
 * Checks the attachment blob store and the lookups built on it: type sniffing from leading bytes,
 * resolving attachment references to local files, owner-only permissions and all-or-nothing
 * writes, which file URLs count as app-managed, the open-or-reveal choice for file cards, and disk
 * usage. The fixture redirects the application support folder to a fresh directory in SetUp.
 * TearDown clears that redirect and any AtomicFile write-failure injector, so neither carries into
 * the next test.
 */
#include "AttachmentFixture.h"
#include "attachments/AttachmentBlobStore.h"
#include "attachments/AttachmentCache.h"
#include "attachments/AttachmentImport.h"
#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using TestSupport::writeAll;
using Kind = AttachmentCache::FileAction::Kind;

// A 32-character hex id that names the blob in most tests; kRef puts it behind the attachment
// reference scheme, with no extension.
const QString kId = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kRef = QStringLiteral("narvelo://att/") + kId;

TEST(SniffTest, LeadingBytesGiveTheType)
{
    // Each row pairs input bytes with the extension sniffExtension must report, or nullptr for
    // none. Several rows are a recognized signature cut one or more bytes short, and those must
    // give no type, as must plain text and an empty array.
    const struct
    {
        QByteArray data;
        const char *ext;
    } rows[] = {
        {QByteArray("\x89PNG\r\n\x1a\n", 8) + "rest", "png"},
        {QByteArray("\x89PNG\r\n\x1a", 7), nullptr},
        {QByteArray("\xff\xd8\xff\xe0", 4), "jpg"},
        {QByteArray("\xff\xd8", 2), nullptr},
        {"GIF87a", "gif"},
        {"GIF89a...", "gif"},
        {"%PDF-1.7", "pdf"},
        {QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
        {QByteArray("RIFF\x10\0\0\0WEBP", 12), "webp"},
        {QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16), nullptr},
        {QByteArray("RIFF\x10\0\0\0WE", 10), nullptr},
        {QByteArray("II*\0\x08\0", 6), "tiff"},
        {QByteArray("MM\0*\0\0", 6), "tiff"},
        {QByteArray("MM\0", 3), nullptr},
        {"plain text", nullptr},
        {QByteArray(), nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.data.toHex().toStdString());
        const std::optional<QString> expected = row.ext ? std::optional<QString>(row.ext) : std::nullopt;
        EXPECT_EQ(AttachmentImport::sniffExtension(row.data), expected);
    }
}

class BlobStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { AppPaths::setApplicationSupportOverride(support); }
    void TearDown() override
    {
        AppPaths::setApplicationSupportOverride(QString());
        AtomicFile::setFaultInjector(nullptr);
    }

    QUrl fileUrl(const QString &relative) const { return QUrl::fromLocalFile(support + u'/' + relative); }

    // Declared before store, so it is initialized first; store builds its base directory from it.
    const QString support = TestSupport::freshDir(QStringLiteral("support"));
    const AttachmentBlobStore store{support + QStringLiteral("/Uploads/Blobs")};
};

TEST_F(BlobStoreTest, ReferencesResolveOnlyOnceTheirFileExists)
{
    // defaultDirectory follows the override installed in SetUp, so it names the same folder as the
    // fixture's store.
    EXPECT_EQ(AttachmentBlobStore::defaultDirectory(), support + QStringLiteral("/Uploads/Blobs"));

    const std::optional<AttachmentBlobStore> shared = store;
    const QUrl withExt(kRef + QStringLiteral(".png"));
    const QUrl withoutExt(kRef);
    // Nothing is written yet, so even a well-formed reference resolves to nothing.
    EXPECT_FALSE(AttachmentCache::localUrl(withExt, shared));

    ASSERT_TRUE(store.write(kId, QStringLiteral("png"), "image bytes"));
    EXPECT_EQ(AttachmentCache::localUrl(withExt, shared), QUrl::fromLocalFile(store.baseDirectory() + "/" + kId + ".png"));
    // The reference's extension is folded to lower case: .PNG maps to the .png file written above.
    EXPECT_EQ(store.cachedPath(kRef + QStringLiteral(".PNG")), store.baseDirectory() + "/" + kId + ".png");
    // The reference without extension names another file, which is not there.
    EXPECT_FALSE(AttachmentCache::localUrl(withoutExt, shared));
    // A folder with a blob's name is not the blob.
    QDir().mkpath(store.filePath(kId, std::nullopt));
    EXPECT_FALSE(AttachmentCache::localUrl(withoutExt, shared));

    // A file URL comes back unchanged, present or not; other URLs and no store give nothing.
    const QUrl legacy = QUrl::fromLocalFile(QStringLiteral("/nowhere/photo.jpg"));
    EXPECT_EQ(AttachmentCache::localUrl(legacy, shared), legacy);
    EXPECT_FALSE(AttachmentCache::localUrl(QUrl(QStringLiteral("https://example.com/a.png")), shared));
    EXPECT_FALSE(AttachmentCache::localUrl(withExt, std::nullopt));
}

TEST_F(BlobStoreTest, BlobsAreOwnerOnlyAndNeverHalfWritten)
{
    // Without an extension, the blob's file is named by the bare id, which is what filePath
    // returns for std::nullopt.
    ASSERT_TRUE(store.write(kId, std::nullopt, "first"));
    const QString path = store.filePath(kId, std::nullopt);
    // Blob files are readable and writable by the owner alone, and the store folder is accessible
    // to the owner alone.
    EXPECT_EQ(AttachmentTest::fileMode(path), 0600);
    EXPECT_EQ(AttachmentTest::fileMode(store.baseDirectory()), 0700);
    // An id carrying path separators is refused, and nothing is created two levels up, where the
    // dot-dots would lead.
    EXPECT_FALSE(store.write(QStringLiteral("../../escape"), std::nullopt, "x"));
    EXPECT_FALSE(QFileInfo::exists(support + "/escape"));

    // Disk full: the old bytes stay and nothing else appears in the folder.
    AtomicFile::setFaultInjector([](AtomicFile::Step step) { return step != AtomicFile::Step::Write; });
    EXPECT_FALSE(store.write(kId, std::nullopt, "second"));
    EXPECT_EQ(TestSupport::readAll(path), "first");
    // The listing includes hidden entries, so any temporary file left by the failed write would
    // appear beside the blob.
    EXPECT_EQ(QDir(store.baseDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{kId});
}

TEST_F(BlobStoreTest, AppManagedMeansBelowUploads)
{
    const QString outside = TestSupport::freshDir(QStringLiteral("outside"));
    writeAll(outside + "/secret.txt", "not ours");
    QDir().mkpath(support + "/Uploads/Images");
    writeAll(support + "/Uploads/Images/A-photo.png", "png");
    // Three links inside Uploads/Images: one to a file outside, one to a missing file outside, and
    // one to the outside folder. The rows below expect each to count as unmanaged, whatever folder
    // the link itself sits in.
    QFile::link(outside + "/secret.txt", support + "/Uploads/Images/link.txt");
    QFile::link(outside + "/gone.txt", support + "/Uploads/Images/dangling.txt");
    QFile::link(outside, support + "/Uploads/Images/folder");

    const struct
    {
        const char *name;
        QUrl url;
        bool managed;
    } rows[] = {
        {"legacy image", fileUrl("Uploads/Images/A-photo.png"), true},
        {"blob not written yet", fileUrl("Uploads/Blobs/" + kId + ".png"), true},
        {"the folder itself", fileUrl("Uploads"), false},
        {"the folder with a slash", fileUrl("Uploads/"), false},
        {"a sibling with the same prefix", fileUrl("UploadsX/file"), false},
        {"dot-dot out of the folder", fileUrl("Uploads/Images/../../other.txt"), false},
        {"a link pointing outside", fileUrl("Uploads/Images/link.txt"), false},
        {"a dangling link pointing outside", fileUrl("Uploads/Images/dangling.txt"), false},
        {"a file through a linked folder", fileUrl("Uploads/Images/folder/secret.txt"), false},
        {"documents", QUrl::fromLocalFile(TestSupport::homeRoot() + "/Documents/a.pdf"), false},
        {"not a file URL", QUrl(kRef), false},
        {"web", QUrl(QStringLiteral("https://example.com/Uploads/x")), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Managed means the path, with dot-dots and links followed, lies strictly below Uploads.
        // The folder itself and a sibling sharing its name as a prefix fail, while a blob not yet
        // written still passes.
        EXPECT_EQ(AttachmentCache::isAppManaged(row.url), row.managed);
    }
}

TEST_F(BlobStoreTest, FileCardsOpenOwnFilesAndRevealTheRest)
{
    const std::optional<AttachmentBlobStore> shared = store;
    const QString pdfId = QStringLiteral("1123456789abcdef0123456789abcdef");
    const QString scriptId = QStringLiteral("2123456789abcdef0123456789abcdef");
    const QString launcherId = QStringLiteral("3123456789abcdef0123456789abcdef");
    // Three blobs: a PDF, a shell script stored without extension, and a desktop launcher. Only
    // the PDF is expected to open.
    store.write(pdfId, QStringLiteral("pdf"), "%PDF-1.7");
    store.write(scriptId, std::nullopt, "#!/bin/sh\nrm -rf ~\n");
    store.write(launcherId, QStringLiteral("desktop"), "[Desktop Entry]\nExec=evil\n");
    const QString outside = TestSupport::freshDir(QStringLiteral("docs")) + "/report.pdf";
    writeAll(outside, "%PDF-1.4");

    const struct
    {
        const char *name;
        QUrl url;
        std::optional<AttachmentCache::FileAction> action;
    } rows[] = {
        {"own document", QUrl("narvelo://att/" + pdfId + ".pdf"), {{Kind::Open, store.filePath(pdfId, "pdf")}}},
        {"own script without extension", QUrl("narvelo://att/" + scriptId),
         {{Kind::Reveal, store.filePath(scriptId, std::nullopt)}}},
        {"own launcher", QUrl("narvelo://att/" + launcherId + ".desktop"),
         {{Kind::Reveal, store.filePath(launcherId, "desktop")}}},
        {"someone else's file", QUrl::fromLocalFile(outside), {{Kind::Reveal, outside}}},
        {"not downloaded yet", QUrl(kRef + ".png"), std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The PDF opens; the script, the launcher and the file outside the store are only
        // revealed; a reference not yet on disk gives no action.
        EXPECT_EQ(AttachmentCache::fileAction(row.url, shared), row.action);
    }
}

TEST_F(BlobStoreTest, UsageCountsRegularFilesOneLevelDeep)
{
    // An empty store counts zero files and zero bytes.
    EXPECT_EQ(store.usage(), (AttachmentBlobStore::Usage{0, 0}));
    QDir().mkpath(store.baseDirectory() + "/sub");
    writeAll(store.baseDirectory() + "/a", QByteArray(10, 'a'));
    writeAll(store.baseDirectory() + "/.b", QByteArray(20, 'b'));
    writeAll(store.baseDirectory() + "/sub/c", QByteArray(40, 'c'));
    QFile::link(store.baseDirectory() + "/a", store.baseDirectory() + "/link");
    // Only a (10 bytes) and .b (20 bytes) count, giving 2 files and 30 bytes. The hidden file is
    // included; the subfolder, the file inside it and the link to a are not.
    EXPECT_EQ(store.usage(), (AttachmentBlobStore::Usage{2, 30}));
}

} // namespace
