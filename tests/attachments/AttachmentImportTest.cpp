/*
 * Checks how an import is planned, read and refused. A plan takes the name, bytes, key and an
 * optional fallback extension. From them it derives the attachment id and the extension, then
 * builds the blob file name and reference URL from both; that URL must parse back to the same
 * pair. The read tests check that the size limit applies to the bytes actually read, and that
 * non-regular paths fail. The last test pins the Japanese too-large message.
 */
#include "attachments/AttachmentBlobStore.h"
#include "attachments/AttachmentId.h"
#include "attachments/AttachmentImport.h"
#include "support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A fixed key, so each plan's id can be recomputed with AttachmentId::compute and compared.
const QByteArray kKey(32, 'k');
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + "pixels";

TEST(ImportPlanTest, TheExtensionComesFromTheNameThenTheBytesThenTheFallback)
{
    // The rows fix the order: a usable name extension wins and is lower-cased, even over png
    // bytes. Next comes the sniffed type, and only then the fallback; the GIF row shows a sniffed
    // type beating the fallback.
    const struct
    {
        const char *what;
        QString name;
        QByteArray data;
        std::optional<QString> fallback;
        std::optional<QString> ext;
    } rows[] = {
        {"the name's extension, lower-cased", QStringLiteral("Photo.JPG"), kPng, std::nullopt, QStringLiteral("jpg")},
        {"no extension: the sniffed png", QStringLiteral("scan"), kPng, std::nullopt, QStringLiteral("png")},
        {"an extension that cleans to nothing: sniffed", QStringLiteral("a.±±"), kPng, std::nullopt,
         QStringLiteral("png")},
        {"nothing known: no extension", QStringLiteral("notes"), "plain bytes", std::nullopt, std::nullopt},
        {"a pasted picture that is not PNG keeps its type", QString(), "GIF89a...", QStringLiteral("png"),
         QStringLiteral("gif")},
        {"a pasted picture of unknown type is png", QString(), "????", QStringLiteral("png"), QStringLiteral("png")},
    };
    for (const auto &row : rows) {
        const AttachmentImport::Plan plan = AttachmentImport::plan(row.name, row.data, kKey, row.fallback);
        // Each derived field is compared with the public helper that builds it, so plans stay
        // consistent with ids, blob names and URLs made elsewhere.
        EXPECT_EQ(plan.id, AttachmentId::compute(row.data, kKey)) << row.what;
        EXPECT_EQ(plan.ext, row.ext) << row.what;
        EXPECT_EQ(plan.blobFileName, AttachmentBlobStore::fileName(plan.id, row.ext)) << row.what;
        EXPECT_EQ(plan.reference, AttachmentId::url(plan.id, row.ext)) << row.what;
        EXPECT_EQ(AttachmentId::parse(plan.reference), (AttachmentId::Reference{plan.id, row.ext})) << row.what;
    }
}

TEST(ImportPlanTest, TheLimitCountsTheBytesRead)
{
    const QString folder = TestSupport::freshDir(QStringLiteral("read"));
    const struct
    {
        qint64 size;
        AttachmentImport::ReadResult::Status status;
    } rows[] = {
        {0, AttachmentImport::ReadResult::Status::Ok},
        {AttachmentImport::kSizeLimit, AttachmentImport::ReadResult::Status::Ok},
        {AttachmentImport::kSizeLimit + 1, AttachmentImport::ReadResult::Status::TooLarge},
    };
    for (const auto &row : rows) {
        const QString path = folder + QStringLiteral("/f") + QString::number(row.size);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // resize sets each length directly, giving files of exactly 0, kSizeLimit and kSizeLimit +
        // 1 bytes.
        ASSERT_TRUE(file.resize(row.size));
        file.close();
        const AttachmentImport::ReadResult read = AttachmentImport::readFile(path);
        EXPECT_EQ(read.status, row.status) << row.size;
        // On TooLarge the data is empty, not truncated to the limit.
        EXPECT_EQ(read.data.size(), row.status == AttachmentImport::ReadResult::Status::Ok ? row.size : 0);
    }
    // A smaller limit shows the read itself stops: the size on disk is not trusted alone.
    TestSupport::writeAll(folder + QStringLiteral("/small"), "12345");
    EXPECT_EQ(AttachmentImport::readFile(folder + QStringLiteral("/small"), 5).status,
              AttachmentImport::ReadResult::Status::Ok);
    // Five bytes pass with a limit of 5 and fail with 4, so the limit is inclusive.
    EXPECT_EQ(AttachmentImport::readFile(folder + QStringLiteral("/small"), 4).status,
              AttachmentImport::ReadResult::Status::TooLarge);
    // Not regular files: nothing is read.
    ASSERT_EQ(mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe")).constData(), 0600), 0);
    // /dev/zero is a character device whose reads never end; like the folder, the missing path and
    // the FIFO it must give Failed.
    for (const QString &path : {folder, folder + QStringLiteral("/missing"), folder + QStringLiteral("/pipe"),
                                QStringLiteral("/dev/zero")})
        EXPECT_EQ(AttachmentImport::readFile(path).status, AttachmentImport::ReadResult::Status::Failed)
            << path.toStdString();
}

TEST(ImportPlanTest, TheTooLargeTextNamesTheFileAndTheLimit)
{
    // The expected text holds the file name unchanged and the limit in MB.
    EXPECT_EQ(AttachmentImport::tooLargeText(QStringLiteral("動画.mov")),
              QStringLiteral("動画.mov は上限（26.2 MB）を超えています。"));
}

} // namespace
