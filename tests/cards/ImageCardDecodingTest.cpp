#include "CardKindsTestSupport.h"

#include "attachments/AttachmentId.h"
#include "cards/MediaCards.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

// A journal names hundreds of pictures and makes a card for each while the note loads. A
// card reads only its picture's size then; the pixels are decoded when the card is drawn,
// through the bounded thumbnail cache, and never kept by the card itself.

namespace {

using CardKindsTest::PrivateServices;
using CardKindsTest::writePng;

ImageAttachment imageCard(const QUrl &url, CardAttachmentServices services, double ratio = 1.0)
{
    return ImageAttachment(ImageCard{QStringLiteral("写真"), url, {}, ratio, ImageAlignment::left}, std::nullopt,
                           std::move(services));
}

// Writes a JPEG of `width` × `height`; a sideways one carries the orientation tag of a
// camera held upright (turn a quarter clockwise to show), as a real photo does. False when
// the picture could not be written or this JPEG reader does not see the tag.
bool writeJpeg(const QString &path, int width, int height, bool sideways)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG"))
        return false;
    if (sideways) {
        // An Exif segment right after the start marker: a big-endian TIFF header and one
        // directory entry, Orientation (0x0112) = 6.
        const QByteArray exif = QByteArray("Exif\0\0", 6)
            + QByteArray::fromHex("4d4d002a00000008"
                                  "0001"
                                  "011200030000000100060000"
                                  "00000000");
        const int length = int(exif.size()) + 2;
        bytes.insert(2, QByteArray::fromHex("ffe1") + char(length >> 8) + char(length & 0xff) + exif);
    }
    TestSupport::writeAll(path, bytes);
    QImageReader reader(path);
    return reader.size() == QSize(width, height)
        && reader.transformation()
        == (sideways ? QImageIOHandler::TransformationRotate90 : QImageIOHandler::TransformationNone);
}

void draw(ImageAttachment &card)
{
    card.renderedCard(card.bounds(640, 0).size(), 2, CardKindsTest::context());
}

TEST(ImageCardDecoding, CardsDecodeNothingUntilDrawnThenOnlyTheDrawnOne)
{
    const QString dir = TestSupport::freshDir(QStringLiteral("lazy"));
    PrivateServices services;
    std::vector<std::unique_ptr<ImageAttachment>> cards;
    for (int i = 0; i < 12; ++i) {
        const QString path = writePng(dir, QStringLiteral("%1.png").arg(i), 400 + i, 200);
        cards.push_back(std::make_unique<ImageAttachment>(
            ImageCard{QStringLiteral("写真"), QUrl::fromLocalFile(path), {}, 1.0, ImageAlignment::left}, std::nullopt,
            services.services()));
    }
    EXPECT_EQ(services.thumbnails.count(), 0);
    // Each card already has its picture's height (a 400 × 200 picture: half the width).
    EXPECT_DOUBLE_EQ(cards[0]->bounds(640, 0).height(), 311);
    EXPECT_DOUBLE_EQ(cards[11]->bounds(640, 0).height(), 622.0 * 200 / 411);

    draw(*cards[3]);
    EXPECT_EQ(services.thumbnails.count(), 1);
    draw(*cards[3]); // drawn again from its render cache
    EXPECT_EQ(services.thumbnails.count(), 1);

    // The card keeps no pixels of its own: once the cache lets them go, the picture is
    // decoded again through the cache.
    services.thumbnails.clear();
    EXPECT_EQ(cards[3]->loadedImage().size(), QSize(403, 200));
    EXPECT_EQ(services.thumbnails.count(), 1);
}

TEST(ImageCardDecoding, HeightIsTheSameBeforeAndAfterTheDecoding)
{
    const QString dir = TestSupport::freshDir(QStringLiteral("shapes"));
    ASSERT_TRUE(writeJpeg(dir + QStringLiteral("/photo.jpg"), 3000, 2000, false));
    const bool rotates = writeJpeg(dir + QStringLiteral("/turned.jpg"), 3000, 1001, true);
    const struct
    {
        const char *name;
        QString path;
        QSize decoded; // the thumbnail's size
    } cases[] = {
        {"wide", writePng(dir, QStringLiteral("wide.png"), 1000, 501), {1000, 501}},
        {"tall", writePng(dir, QStringLiteral("tall.png"), 333, 1000), {333, 1000}},
        // 2048 × 499.5 rounds down: the full picture's ratio would give another height.
        {"larger than 2048", writePng(dir, QStringLiteral("big.png"), 4100, 1000), {2048, 499}},
        {"taller than 2048", writePng(dir, QStringLiteral("bigtall.png"), 1001, 3000), {683, 2048}},
        {"photo", dir + QStringLiteral("/photo.jpg"), {2048, 1365}},
        // Stored as 3000 × 1001 with a quarter turn: shown 683 × 2048.
        {"sideways JPEG", rotates ? dir + QStringLiteral("/turned.jpg") : QString(), {683, 2048}},
    };
    if (!rotates)
        std::printf("This JPEG reader does not see the orientation tag: the sideways row is not checked.\n");
    for (const auto &c : cases) {
        if (c.path.isEmpty())
            continue;
        // A narrow card (120 wide) keeps tall pictures under the 380 cap, so their shape
        // shows in the height; a full-width card shows the wide ones'.
        for (const double ratio : {1.0, 0.35}) {
            PrivateServices services;
            ImageAttachment card = imageCard(QUrl::fromLocalFile(c.path), services.services(), ratio);
            const qreal line = ratio == 1.0 ? 640 : 360;
            const QRectF before = card.bounds(line, 0);
            ASSERT_EQ(services.thumbnails.count(), 0) << c.name;

            const QImage picture = card.loadedImage();
            ASSERT_EQ(picture.size(), c.decoded) << c.name;
            const qreal natural = before.width() * picture.height() / picture.width();
            EXPECT_DOUBLE_EQ(before.height(), std::clamp<qreal>(natural, 80, 380)) << c.name << " at " << ratio;
            draw(card);
            EXPECT_EQ(card.bounds(line, 0), before) << c.name << " at " << ratio;
        }
    }
}

TEST(ImageCardDecoding, APictureWhoseHeaderHidesItsSizeIsDecodedWhenFirstSized)
{
    // An icon file does not tell its size without being read whole.
    if (!QImageWriter::supportedImageFormats().contains("icns"))
        GTEST_SKIP() << "no icns image plugin here";
    const QString dir = TestSupport::freshDir(QStringLiteral("icon"));
    const QString path = dir + QStringLiteral("/icon.icns");
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(Qt::magenta);
    ASSERT_TRUE(icon.save(path, "icns"));
    ASSERT_FALSE(QImageReader(path).size().isValid());

    PrivateServices services;
    ImageAttachment card = imageCard(QUrl::fromLocalFile(path), services.services(), 0.35);
    // Nothing looked at until the card is first sized; then the picture is decoded for it.
    EXPECT_EQ(services.thumbnails.count(), 0);
    EXPECT_DOUBLE_EQ(card.bounds(360, 0).height(), 120); // square, not the placeholder's 96
    EXPECT_EQ(services.thumbnails.count(), 1);
    EXPECT_EQ(card.loadedImage().size(), QSize(64, 64));
}

TEST(ImageCardDecoding, AnAttachmentArrivingLaterIsSizedWithoutDecoding)
{
    PrivateServices services;
    const AttachmentBlobStore store(services.blobDir);
    const QString id = QStringLiteral("00112233445566778899aabbccddeeff");
    ImageAttachment card = imageCard(QUrl(AttachmentId::url(id, QStringLiteral("png"))), services.services());
    EXPECT_DOUBLE_EQ(card.bounds(640, 0).height(), 622 * 0.56);

    QImage picture(500, 100, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    ASSERT_TRUE(store.write(id, QStringLiteral("png"), bytes).ok);

    EXPECT_TRUE(card.reloadFromCache());
    EXPECT_EQ(services.thumbnails.count(), 0);
    EXPECT_DOUBLE_EQ(card.bounds(640, 0).height(), 622.0 / 5);
    draw(card);
    EXPECT_EQ(services.thumbnails.count(), 1);
    EXPECT_EQ(card.loadedImage().pixelColor(250, 50), QColor(Qt::blue));
}

} // namespace
