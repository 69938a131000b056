#include "CardKindsTestSupport.h"

#include "cards/MediaCards.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using CardKindsTest::PrivateServices;
using CardKindsTest::writePng;

// Paths a note from another device may name. None of them may block, exhaust memory or
// show as a picture or file size; each shows the card's placeholder.
class UnsafePaths : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fifo = dir + QStringLiteral("/pipe.png");
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        folder = dir + QStringLiteral("/folder.png");
        ASSERT_TRUE(QDir().mkpath(folder));
        oversized = dir + QStringLiteral("/huge.png");
        QFile huge(oversized);
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(CardFileAccess::kMaxImageFileBytes + 1)); // sparse: costs no disk
        huge.close();
        zeroLink = dir + QStringLiteral("/zero.png");
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zeroLink));
        fine = writePng(dir, QStringLiteral("fine.png"), 40, 20);
    }

    QString dir = TestSupport::freshDir(QStringLiteral("unsafe"));
    QString fifo, folder, oversized, zeroLink, fine;
    PrivateServices services;
};

TEST_F(UnsafePaths, OnlyRegularFilesUnderTheLimitAreRead)
{
    const struct
    {
        const char *name;
        QString path;
        bool sizeKnown; // a regular file, whatever its size
        bool readable;  // a regular file under the limit
    } cases[] = {
        {"/dev/zero", QStringLiteral("/dev/zero"), false, false},
        {"link to /dev/zero", zeroLink, false, false},
        {"named pipe", fifo, false, false},
        {"folder", folder, false, false},
        {"oversized file", oversized, true, false},
        {"missing file", dir + QStringLiteral("/missing.png"), false, false},
        {"empty path", QString(), false, false},
        {"small picture", fine, true, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CardFileAccess::regularFileSize(c.path).has_value(), c.sizeKnown) << c.name;
        EXPECT_EQ(CardFileAccess::readRegularFile(c.path, CardFileAccess::kMaxImageFileBytes).has_value(), c.readable)
            << c.name;
        EXPECT_EQ(services.thumbnails.thumbnail(c.path, 2048).isNull(), !c.readable) << c.name;
        EXPECT_EQ(ThumbnailCache::thumbnailSize(c.path, 2048).has_value(), c.readable) << c.name;

        // An image card for the path shows its placeholder; a file card its fallback.
        const QUrl url = QUrl::fromLocalFile(c.path.isEmpty() ? dir + QStringLiteral("/none") : c.path);
        const ImageAttachment image(ImageCard{QStringLiteral("x"), url, {}, 1.0, ImageAlignment::left}, std::nullopt,
                                    services.services());
        EXPECT_EQ(image.loadedImage().isNull(), !c.readable) << c.name;
        EXPECT_EQ(image.bounds(640, 0).height(), c.readable ? 311 : 622 * 0.56) << c.name;
        const FileAttachment file(FileCard{QStringLiteral("x"), url, {}}, std::nullopt, services.services());
        if (!c.sizeKnown)
            EXPECT_EQ(file.detail(), QStringLiteral("ファイル")) << c.name;
        else
            EXPECT_NE(file.detail(), QStringLiteral("ファイル")) << c.name;
    }
}

TEST_F(UnsafePaths, ReadStopsAtTheGivenLimit)
{
    TestSupport::writeAll(dir + QStringLiteral("/ten"), QByteArray(10, 'x'));
    EXPECT_EQ(CardFileAccess::readRegularFile(dir + QStringLiteral("/ten"), 10), QByteArray(10, 'x'));
    EXPECT_FALSE(CardFileAccess::readRegularFile(dir + QStringLiteral("/ten"), 9));
}

TEST(ThumbnailCache, DecodesOncePerFileVersion)
{
    const QString dir = TestSupport::freshDir(QStringLiteral("thumbs"));
    const QString path = writePng(dir, QStringLiteral("p.png"), 300, 100);
    ThumbnailCache cache;
    const QImage first = cache.thumbnail(path, 2048);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(300, 100));
    // The same file again (another card, or the note read again): the very same pixels.
    EXPECT_EQ(cache.thumbnail(path, 2048).cacheKey(), first.cacheKey());
    // Another size limit is another thumbnail.
    EXPECT_EQ(cache.thumbnail(path, 150).size(), QSize(150, 50));

    // A new version of the file (new content, new modification time) is decoded afresh.
    writePng(dir, QStringLiteral("p.png"), 200, 200, Qt::blue);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    const QImage second = cache.thumbnail(path, 2048);
    EXPECT_NE(second.cacheKey(), first.cacheKey());
    EXPECT_EQ(second.size(), QSize(200, 200));
}

TEST(ThumbnailCache, AppliesTheStoredOrientation)
{
    // A camera picture stored sideways with an orientation tag shows upright, and the size
    // limit applies to the upright picture.
    const QString dir = TestSupport::freshDir(QStringLiteral("exif"));
    QImage landscape(400, 100, QImage::Format_RGB32);
    landscape.fill(Qt::darkGreen);
    QImageWriter writer(dir + QStringLiteral("/turned.jpg"), "jpeg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(landscape));
    ThumbnailCache cache;
    EXPECT_EQ(cache.thumbnail(dir + QStringLiteral("/turned.jpg"), 2048).size(), QSize(100, 400));
    EXPECT_EQ(cache.thumbnail(dir + QStringLiteral("/turned.jpg"), 200).size(), QSize(50, 200));
}

TEST(ThumbnailCache, HoldsNoMoreThanItsBound)
{
    const QString dir = TestSupport::freshDir(QStringLiteral("bound"));
    // Room for about two 100 × 100 thumbnails (40 KiB each).
    ThumbnailCache cache(100 * 1024);
    QList<QImage> images;
    for (int i = 0; i < 6; ++i)
        images.append(cache.thumbnail(writePng(dir, QStringLiteral("%1.png").arg(i), 100, 100), 2048));
    EXPECT_LE(cache.count(), 2);
    // The most recent stays; the oldest was dropped and decodes again.
    EXPECT_EQ(cache.thumbnail(dir + QStringLiteral("/5.png"), 2048).cacheKey(), images[5].cacheKey());
    EXPECT_NE(cache.thumbnail(dir + QStringLiteral("/0.png"), 2048).cacheKey(), images[0].cacheKey());
    // A thumbnail larger than the whole bound is still returned, just not kept.
    ThumbnailCache tiny(1024);
    EXPECT_FALSE(tiny.thumbnail(dir + QStringLiteral("/1.png"), 2048).isNull());
    EXPECT_EQ(tiny.count(), 0);
}

TEST(ThumbnailCache, CardsOfOneFileShareOneDecoding)
{
    const QString dir = TestSupport::freshDir(QStringLiteral("share"));
    const QUrl url = QUrl::fromLocalFile(writePng(dir, QStringLiteral("p.png"), 64, 64));
    PrivateServices services;
    const ImageCard model{QStringLiteral("p"), url, {}, 1.0, ImageAlignment::left};
    const ImageAttachment a(model, std::nullopt, services.services());
    const ImageAttachment b(model, std::nullopt, services.services());
    ASSERT_FALSE(a.loadedImage().isNull());
    EXPECT_EQ(a.loadedImage().cacheKey(), b.loadedImage().cacheKey());
}

} // namespace
