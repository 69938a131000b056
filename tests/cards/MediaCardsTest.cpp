#include "AttachmentFixture.h"
#include "CardKindsTestSupport.h"
#include "ScriptedHttpServer.h"

#include "attachments/AttachmentCrypto.h"
#include "attachments/AttachmentDownloader.h"
#include "attachments/AttachmentId.h"
#include "attachments/AttachmentKeys.h"
#include "cards/CardFactory.h"
#include "cards/CardFormat.h"
#include "cards/CardObjectHandler.h"
#include "cards/MediaCards.h"
#include "foundation/FileSizeText.h"
#include "markdown/MarkdownReader.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

using CardKindsTest::PrivateServices;
using CardKindsTest::writePng;

const QString kId = QStringLiteral("0123456789abcdef0123456789abcdef");

QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

ImageCard imageModel(const QUrl &url, double ratio = 1.0)
{
    return ImageCard{QStringLiteral("写真"), url, {}, ratio, ImageAlignment::left};
}

TEST(ImageAttachmentTest, LoadsFromTheBlobStoreAndReloadsOnce)
{
    PrivateServices services;
    const AttachmentBlobStore store(services.blobDir);
    const QUrl ref(AttachmentId::url(kId, QStringLiteral("png")));

    ImageAttachment card(imageModel(ref), std::nullopt, services.services());
    EXPECT_TRUE(card.loadedImage().isNull());
    EXPECT_EQ(card.attachmentId(), kId);
    EXPECT_DOUBLE_EQ(card.bounds(640, 0).height(), 622 * 0.56);
    EXPECT_FALSE(card.reloadFromCache()); // still not here

    // Drawn once as the placeholder, so the cache holds a rendering.
    card.renderedCard(card.bounds(640, 0).size(), 2, CardKindsTest::context());
    ASSERT_TRUE(card.cache().key().has_value());

    ASSERT_TRUE(store.write(kId, QStringLiteral("png"), pngBytes(400, 200)).ok);
    EXPECT_TRUE(card.reloadFromCache());
    EXPECT_EQ(card.loadedImage().size(), QSize(400, 200));
    EXPECT_FALSE(card.cache().key().has_value()); // emptied: the next draw shows the picture
    EXPECT_DOUBLE_EQ(card.bounds(640, 0).height(), 311);
    EXPECT_FALSE(card.reloadFromCache()); // loaded once; never again

    // A card made now starts with its picture.
    const ImageAttachment later(imageModel(ref), std::nullopt, services.services());
    EXPECT_EQ(later.loadedImage().size(), QSize(400, 200));
}

// A note makes a card for each of its pictures and file links while it loads; the cards look
// for their files only when first asked (laid out, drawn, or their detail read), once. A
// file that arrived before that first look is found by it.
TEST(ImageAttachmentTest, PictureAndFileCardsLookForTheirFilesOnlyWhenFirstAsked)
{
    PrivateServices services;
    int looks = 0;
    CardAttachmentServices counted = services.services();
    counted.store = [&looks, store = counted.store] {
        ++looks;
        return store();
    };
    const AttachmentBlobStore store(services.blobDir);
    const QUrl ref(AttachmentId::url(kId, QStringLiteral("png")));

    const ImageAttachment image(imageModel(ref), std::nullopt, counted);
    const FileAttachment file(FileCard{QStringLiteral("写真.png"), ref, {}}, std::nullopt, counted);
    EXPECT_EQ(looks, 0);

    const QByteArray bytes = pngBytes(400, 200);
    ASSERT_TRUE(store.write(kId, QStringLiteral("png"), bytes).ok);
    EXPECT_DOUBLE_EQ(image.bounds(640, 0).height(), 311);
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(image.loadedImage().size(), QSize(400, 200));
    EXPECT_DOUBLE_EQ(image.bounds(320, 0).height(), 151);
    EXPECT_EQ(looks, 1);

    EXPECT_EQ(file.detail(), FileSizeText::format(bytes.size()));
    EXPECT_EQ(file.detail(), FileSizeText::format(bytes.size()));
    EXPECT_EQ(looks, 2);
}

// An attachment announced before its card was ever laid out changes nothing drawn: the card
// says so, and its first look finds the picture.
TEST(ImageAttachmentTest, AnArrivalBeforeTheFirstLookIsNoRefresh)
{
    PrivateServices services;
    const AttachmentBlobStore store(services.blobDir);
    const QUrl ref(AttachmentId::url(kId, QStringLiteral("png")));
    ImageAttachment image(imageModel(ref), std::nullopt, services.services());
    FileAttachment file(FileCard{QStringLiteral("写真.png"), ref, {}}, std::nullopt, services.services());
    ASSERT_TRUE(store.write(kId, QStringLiteral("png"), pngBytes(400, 200)).ok);
    EXPECT_FALSE(image.reloadFromCache());
    EXPECT_FALSE(file.refreshDetail());
    EXPECT_DOUBLE_EQ(image.bounds(640, 0).height(), 311);
    EXPECT_EQ(file.detail(), FileSizeText::format(pngBytes(400, 200).size()));
}

TEST(ImageAttachmentTest, LabelAndWidthAreCleanedForShowingOnly)
{
    PrivateServices services;
    ImageCard model = imageModel(QUrl(QStringLiteral("https://example.com/x.png")), 0.05);
    model.title = QStringLiteral(" a [b]\nc ");
    const ImageAttachment card(model, std::nullopt, services.services());
    EXPECT_EQ(card.title(), QStringLiteral("a (b) c"));
    EXPECT_DOUBLE_EQ(card.widthRatio(), 0.35);
    // The model the note is written from keeps what the line said.
    EXPECT_EQ(card.image(), model);
    EXPECT_FALSE(card.attachmentId().has_value());
    // A picture on the web is never fetched.
    EXPECT_TRUE(card.loadedImage().isNull());
}

TEST(FileAttachmentTest, DetailTellsSizeMissingAttachmentOrPlainLink)
{
    PrivateServices services;
    const QString dir = TestSupport::freshDir(QStringLiteral("files"));
    TestSupport::writeAll(dir + QStringLiteral("/report.pdf"), QByteArray(1536, 'x'));
    const AttachmentBlobStore store(services.blobDir);
    const QString hereId = QStringLiteral("fedcba9876543210fedcba9876543210");
    ASSERT_TRUE(store.write(hereId, QStringLiteral("pdf"), QByteArray(2048, 'y')).ok);

    const struct
    {
        const char *name;
        QUrl url;
        QString detail;
    } cases[] = {
        {"local file", QUrl::fromLocalFile(dir + QStringLiteral("/report.pdf")), QStringLiteral("1.5 KB")},
        {"stored attachment", QUrl(AttachmentId::url(hereId, QStringLiteral("pdf"))), QStringLiteral("2 KB")},
        {"attachment not here", QUrl(AttachmentId::url(kId, QStringLiteral("pdf"))), QStringLiteral("—")},
        {"web link", QUrl(QStringLiteral("https://example.com/a.pdf")), QStringLiteral("ファイル")},
        {"missing local file", QUrl::fromLocalFile(dir + QStringLiteral("/gone.pdf")), QStringLiteral("ファイル")},
    };
    for (const auto &c : cases) {
        FileAttachment card(FileCard{QStringLiteral("a"), c.url, {}}, std::nullopt, services.services());
        EXPECT_EQ(card.detail(), c.detail) << c.name;
        EXPECT_FALSE(card.refreshDetail()) << c.name;
    }
}

TEST(TearLineAttachmentTest, ReadsDateAndTagsAndKeepsAnyMarker)
{
    const QString marker = QStringLiteral("<!-- tear-line:2025-03-02T09:30:00Z id:Ab3dE5gH tags=仕事,idea -->");
    const TearLineAttachment card{TearLineCard{marker}};
    EXPECT_EQ(card.marker(), marker);
    ASSERT_TRUE(card.date().has_value());
    EXPECT_EQ(*card.date(), QDateTime(QDate(2025, 3, 2), QTime(9, 30), Qt::UTC));
    EXPECT_EQ(card.tags(), (QStringList{QStringLiteral("仕事"), QStringLiteral("idea")}));
    EXPECT_EQ(card.dateLabel(), card.date()->toLocalTime().toString(QStringLiteral("yyyy/MM/dd")));

    const TearLineAttachment broken{TearLineCard{QStringLiteral("<!-- tear-line:yesterday -->")}};
    EXPECT_FALSE(broken.date().has_value());
    EXPECT_FALSE(broken.dateLabel().has_value());
    EXPECT_TRUE(broken.tags().isEmpty());
    EXPECT_EQ(broken.marker(), QStringLiteral("<!-- tear-line:yesterday -->"));
}

// The whole path with the real downloader against a scripted relay on 127.0.0.1: a note
// names an attachment this device does not have; its image card asks for it once, the
// downloader fetches and stores it, and the announcement brings the image and file cards
// of the open document up to date.
class DownloadArrival : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device.pair(credentials);
        server.handler = [this](const ScriptedHttpServer::Request &) { return next; };
    }

    // The relay answers with `picture`, sealed; returns its attachment id.
    QString serve(const QByteArray &picture)
    {
        const QString id = AttachmentId::compute(picture, AttachmentKeys::idKey(credentials.keyData));
        next = ScriptedHttpServer::Reply::answer(
            200, AttachmentCrypto::seal(picture, AttachmentKeys::encKey(credentials.keyData), id));
        return id;
    }

    CardAttachmentServices servicesWith(AttachmentDownloader &downloader)
    {
        CardAttachmentServices services;
        services.store = device.environment().store;
        services.downloader = &downloader;
        services.thumbnails = &thumbnails;
        return services;
    }

    ScriptedHttpServer server;
    ScriptedHttpServer::Reply next = ScriptedHttpServer::Reply::answer(404);
    CloudSyncCredentials credentials = CloudSyncCredentials::generate(server.wsUrl());
    TestDevice device;
    ThumbnailCache thumbnails;
};

// A picture card made while a note loads asks for its missing attachment only once it is
// first laid out: a note's pictures far from the view cost the load no look-up.
TEST_F(DownloadArrival, APictureAsksForItsAttachmentWhenFirstLaidOut)
{
    AttachmentDownloader downloader(device.environment());
    QSignalSpy arrived(&downloader, &AttachmentDownloader::attachmentsDownloaded);
    const QString id = serve(pngBytes(300, 150));
    const CardAttachmentServices services = servicesWith(downloader);

    const BlockCardPtr card = CardFactory::make(
        ImageCard{QStringLiteral("写真"), QUrl(AttachmentId::url(id, QStringLiteral("png"))), {}, 1.0, ImageAlignment::left},
        std::nullopt, services);
    AttachmentTest::settle();
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_FALSE(downloader.isInFlight(id));

    const qreal placeholder = card->bounds(640, 0).height();
    ASSERT_TRUE(AttachmentTest::waitUntil([&] { return arrived.count() == 1; }));
    EXPECT_EQ(server.requests.size(), 1);
    // Announced after its first look: the card refreshes to the picture's size.
    auto *image = dynamic_cast<ImageAttachment *>(card.get());
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->reloadFromCache());
    EXPECT_NE(card->bounds(640, 0).height(), placeholder);
    EXPECT_EQ(image->loadedImage().size(), QSize(300, 150));
}

TEST_F(DownloadArrival, ImageAndFileCardsRefreshWhenTheirAttachmentArrives)
{
    AttachmentDownloader downloader(device.environment());
    QSignalSpy arrived(&downloader, &AttachmentDownloader::attachmentsDownloaded);
    const QByteArray picture = pngBytes(300, 150);
    const QString id = serve(picture);
    const CardAttachmentServices services = servicesWith(downloader);

    const QString note = QStringLiteral("![写真](narvelo://att/%1.png)\n[写真.png](narvelo://att/%1.png)\n").arg(id);
    DocumentAdapter::BuildOptions options;
    options.textWidth = 640;
    options.makeCard = CardFactory::maker(services);
    const auto document = DocumentAdapter::build(MarkdownAppKit::toAttributed(note), options);
    CardFactory::followDownloads(*document, downloader);

    const auto cardAt = [&](int blockNumber) {
        const QTextBlock block = document->findBlockByNumber(blockNumber);
        return CardFormat::cardOf(block.begin().fragment().charFormat());
    };
    auto image = std::dynamic_pointer_cast<ImageAttachment>(cardAt(0));
    auto file = std::dynamic_pointer_cast<FileAttachment>(cardAt(1));
    ASSERT_TRUE(image && file);
    EXPECT_TRUE(image->loadedImage().isNull());
    EXPECT_EQ(file->detail(), QStringLiteral("—"));
    const qreal placeholderHeight = document->documentLayout()->blockBoundingRect(document->begin()).height();

    // The request goes out on the next turn of the event loop, not while the text is built.
    EXPECT_FALSE(downloader.isInFlight(id));
    ASSERT_TRUE(AttachmentTest::waitUntil([&] { return arrived.count() == 1; }));
    AttachmentTest::settle();
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(arrived[0][0].toStringList(), QStringList{id});

    EXPECT_EQ(image->loadedImage().size(), QSize(300, 150));
    EXPECT_EQ(file->detail(), FileSizeText::format(picture.size()));
    // The picture's block was laid out again at the picture's height.
    const qreal loadedHeight = document->documentLayout()->blockBoundingRect(document->begin()).height();
    EXPECT_NE(loadedHeight, placeholderHeight);

    // An announcement of other ids changes nothing.
    EXPECT_EQ(CardFactory::applyDownloaded(*document, {kId}), 0);
    EXPECT_EQ(CardFactory::applyDownloaded(*document, {id}), 0); // already current
}

} // namespace
