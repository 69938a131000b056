// A long note opened on a device that does not have its pictures yet: once the note is in,
// every missing picture is asked of the downloader, far below the view too, and only once.

#include "AttachmentFixture.h"
#include "EditorHostFixture.h"
#include "SampleJournal.h"
#include "ScriptedHttpServer.h"

#include "attachments/AttachmentCrypto.h"
#include "attachments/AttachmentDownloader.h"
#include "attachments/AttachmentId.h"
#include "attachments/AttachmentKeys.h"
#include "cards/BlockMarkdownCache.h"
#include "cards/CardFactory.h"
#include "cards/CardFileAccess.h"
#include "cards/CardFormat.h"
#include "cards/MediaCards.h"
#include "cards/PictureLookUps.h"
#include "editor/NoteLoad.h"
#include "markdown/JournalStorage.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTextBlock>
#include <QThread>

namespace {

QByteArray pngBytes(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class NotePicturesTest : public EditorHostFixture
{
protected:
    void SetUp() override
    {
        NoteLoad::setSlicesHeld(true);
        device.pair(credentials);
        // The relay serves each attachment it has by its id.
        server.handler = [this](const ScriptedHttpServer::Request &request) {
            for (auto it = served.cbegin(); it != served.cend(); ++it) {
                if (request.path.contains(it.key().toUtf8()))
                    return ScriptedHttpServer::Reply::answer(
                        200, AttachmentCrypto::seal(it.value(), AttachmentKeys::encKey(credentials.keyData), it.key()));
            }
            return ScriptedHttpServer::Reply::answer(404);
        };
        services.store = device.environment().store;
        services.downloader = &attachments;
        services.thumbnails = &thumbnails;
        makeCard = CardFactory::maker(services);
        downloader = &attachments;
    }
    void TearDown() override
    {
        NoteLoad::setSlicesHeld(false);
        PictureLookUps::setChecksHeld(false);
        EditorHostFixture::TearDown();
    }

    QString idOf(const QByteArray &bytes) const
    {
        return AttachmentId::compute(bytes, AttachmentKeys::idKey(credentials.keyData));
    }
    static QString pictureLine(const QString &id)
    {
        return QStringLiteral("![写真](") + AttachmentId::url(id, QStringLiteral("png")) + u')';
    }

    // A long note in saved form (it loads top-down) whose last note ends with `lines`.
    static QString longNoteEndingWith(const QStringList &lines)
    {
        static const QString text = SampleJournal::Generator(51).generate(700 * 1024);
        const QString content = JournalStorage::save(JournalStorage::load(text + u'\n' + lines.join(QStringLiteral("\n\n")) + u'\n'));
        for (const QString &line : lines)
            EXPECT_TRUE(content.contains(line)) << line.toStdString();
        return content;
    }

    // Opens the note with the rest held back; types through keys and an input method
    // (a composition committed, one cancelled) while it loads; lets the rest in.
    void openTypingAndLoad(const QString &content)
    {
        open(content);
        ASSERT_TRUE(coordinator->isLoading());
        const QTextBlock line = view->document()->findBlockByNumber(1);
        placeCaret(line.position() + line.length() - 1);
        type(QStringLiteral("key"));
        sendPreedit(view, QStringLiteral("にゅう"));
        sendCommit(view, QStringLiteral("入"));
        sendPreedit(view, QStringLiteral("かな"));
        sendPreedit(view, QString());
        ASSERT_TRUE(coordinator->isLoading());
        NoteLoad::setSlicesHeld(false);
        for (int i = 0; i < 2000 && coordinator->isLoading(); ++i)
            QTest::qWait(5);
        ASSERT_FALSE(coordinator->isLoading());
    }

    std::shared_ptr<ImageAttachment> pictureCard(const QString &id) const
    {
        for (QTextBlock block = view->document()->lastBlock(); block.isValid(); block = block.previous()) {
            if (block.begin().atEnd())
                continue;
            auto card = std::dynamic_pointer_cast<ImageAttachment>(CardFormat::cardOf(block.begin().fragment().charFormat()));
            if (card && card->attachmentId() == id)
                return card;
        }
        return nullptr;
    }

    // The attachment ids of the picture cards in the document; with `looked`, only those of
    // the cards that have (or have not) looked for their file.
    QStringList pictureIds(std::optional<bool> looked = std::nullopt) const
    {
        QStringList ids;
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            if (block.begin().atEnd())
                continue;
            auto card = std::dynamic_pointer_cast<ImageAttachment>(CardFormat::cardOf(block.begin().fragment().charFormat()));
            if (card && card->attachmentId() && (!looked || card->hasLooked() == *looked))
                ids.append(*card->attachmentId());
        }
        ids.removeDuplicates();
        return ids;
    }

    int requestsFor(const QString &id) const
    {
        return int(std::count_if(server.requests.cbegin(), server.requests.cend(),
                                 [&](const ScriptedHttpServer::Request &r) { return r.path.contains(id.toUtf8()); }));
    }

    ScriptedHttpServer server;
    QHash<QString, QByteArray> served;
    CloudSyncCredentials credentials = CloudSyncCredentials::generate(server.wsUrl());
    TestDevice device;
    ThumbnailCache thumbnails;
    AttachmentDownloader attachments{device.environment()};
    CardAttachmentServices services;
};

} // namespace

TEST_F(NotePicturesTest, everyMissingPictureIsAskedForOnceTheNoteIsInFarBelowTheView)
{
    const QByteArray far = pngBytes(300, 150, Qt::red);
    const QByteArray farther = pngBytes(200, 100, Qt::blue);
    const QByteArray here = pngBytes(120, 60, Qt::green);
    const QString farId = idOf(far);
    const QString fartherId = idOf(farther);
    const QString hereId = device.importBlob(here, QStringLiteral("png"));
    served = {{farId, far}, {fartherId, farther}, {hereId, here}};
    QSignalSpy arrived(&attachments, &AttachmentDownloader::attachmentsDownloaded);
    const QString content = longNoteEndingWith({pictureLine(farId), pictureLine(hereId), pictureLine(fartherId)});

    ASSERT_NO_FATAL_FAILURE(openTypingAndLoad(content));
    // The note's generated pictures are missing too: every one of them is asked for.
    QStringList missing = pictureIds();
    ASSERT_TRUE(missing.removeOne(hereId));
    ASSERT_GT(missing.size(), 100);
    ASSERT_TRUE(AttachmentTest::waitUntil([&] {
        return std::all_of(missing.cbegin(), missing.cend(), [&](const QString &id) {
            return requestsFor(id) >= 1 && !attachments.isInFlight(id);
        });
    }));
    AttachmentTest::settle();
    EXPECT_EQ(view->verticalScrollBar()->value(), 0); // the view stayed at the top

    // The picture that is here was not asked for; it was sized as the card's own look sizes it.
    EXPECT_EQ(requestsFor(hereId), 0);
    const auto hereCard = pictureCard(hereId);
    ASSERT_TRUE(hereCard);
    EXPECT_TRUE(hereCard->hasLooked());
    EXPECT_EQ(hereCard->bounds(640, 0), ImageAttachment(hereCard->image(), std::nullopt, services).bounds(640, 0));
    EXPECT_EQ(hereCard->loadedImage().size(), QSize(120, 60));

    // The arrivals reached the cards; laid out now, they ask nothing again.
    const auto farCard = pictureCard(farId);
    const auto fartherCard = pictureCard(fartherId);
    ASSERT_TRUE(farCard && fartherCard);
    EXPECT_EQ(farCard->loadedImage().size(), QSize(300, 150));
    EXPECT_EQ(fartherCard->loadedImage().size(), QSize(200, 100));
    (void)farCard->bounds(640, 0);
    (void)fartherCard->bounds(640, 0);
    AttachmentTest::settle();
    // Each asked for once: no card's first layout asked again.
    for (const QString &id : missing)
        EXPECT_EQ(requestsFor(id), 1) << id.toStdString();
    EXPECT_EQ(server.requests.size(), missing.size());
    EXPECT_GE(arrived.count(), 1);

    // The whole note with what was typed, every picture line as it was read.
    ASSERT_TRUE(pause());
    QString withoutTyped = note;
    withoutTyped.remove(QStringLiteral("key入"));
    EXPECT_TRUE(withoutTyped == content);
}

// The editor torn down while the files are being checked: the check ends, and nothing is
// asked of the downloader afterwards.
TEST_F(NotePicturesTest, theEditorTornDownWhileTheFilesAreCheckedAsksForNothing)
{
    const QByteArray far = pngBytes(300, 150, Qt::red);
    const QString farId = idOf(far);
    served = {{farId, far}};
    PictureLookUps::setChecksHeld(true);
    ASSERT_NO_FATAL_FAILURE(openTypingAndLoad(longNoteEndingWith({pictureLine(farId)})));
    ASSERT_TRUE(AttachmentTest::waitUntil([&] { return coordinator->pictureLookUps().isChecking(); }));
    // The pictures the view has not come near: not looked for yet.
    const QStringList unlooked = pictureIds(false);
    ASSERT_TRUE(unlooked.contains(farId));
    const std::weak_ptr<ImageAttachment> card = pictureCard(farId);

    host.reset();
    EXPECT_TRUE(card.expired());
    PictureLookUps::setChecksHeld(false);
    QTest::qWait(50);
    AttachmentTest::settle();
    for (const QString &id : unlooked) {
        EXPECT_EQ(requestsFor(id), 0) << id.toStdString();
        EXPECT_FALSE(attachments.isInFlight(id));
    }
}

// A picture an outside change brings in, far below the view, is asked for too.
TEST_F(NotePicturesTest, aPictureAnOutsideChangeBringsInIsAskedFor)
{
    const QByteArray edited = pngBytes(300, 150, Qt::red);
    const QByteArray rebuilt = pngBytes(200, 100, Qt::blue);
    const QString editedId = idOf(edited);
    const QString rebuiltId = idOf(rebuilt);
    served = {{editedId, edited}, {rebuiltId, rebuilt}};
    const QString content = longNoteEndingWith({QStringLiteral("おわり")});
    ASSERT_NO_FATAL_FAILURE(openTypingAndLoad(content));
    ASSERT_TRUE(pause());
    ASSERT_TRUE(AttachmentTest::waitUntil([&] { return !coordinator->pictureLookUps().isChecking(); }));

    // An edit of the note's last lines.
    QString outside = note;
    outside.replace(QStringLiteral("おわり"), QStringLiteral("おわり\n\n") + pictureLine(editedId));
    ASSERT_NE(outside, note);
    changeNoteFromOutside(outside);
    ASSERT_TRUE(AttachmentTest::waitUntil([&] { return requestsFor(editedId) == 1 && !attachments.isInFlight(editedId); }));

    // A picture added at the note's end.
    outside = note + u'\n' + pictureLine(rebuiltId) + u'\n';
    changeNoteFromOutside(outside);
    ASSERT_TRUE(AttachmentTest::waitUntil([&] { return requestsFor(rebuiltId) == 1 && !attachments.isInFlight(rebuiltId); }));
    AttachmentTest::settle();
    EXPECT_EQ(requestsFor(editedId), 1);
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
}

// A picture whose attachment arrives after the files were checked, while the findings are
// still to be taken: the check found it missing, but the card takes no stale finding. It is
// left to look for itself and shows the picture that is here now.
TEST_F(NotePicturesTest, aPictureArrivingWhileTheFindingsWaitIsShownNotTakenAsMissing)
{
    const QByteArray far = pngBytes(300, 150, Qt::red);
    const QString farId = idOf(far);
    PictureLookUps::setChecksHeld(true);
    ASSERT_NO_FATAL_FAILURE(openTypingAndLoad(longNoteEndingWith({pictureLine(farId)})));
    ASSERT_TRUE(AttachmentTest::waitUntil([&] { return coordinator->pictureLookUps().isChecking(); }));
    const std::shared_ptr<ImageAttachment> card = pictureCard(farId);
    ASSERT_TRUE(card);
    ASSERT_FALSE(card->hasLooked());

    // The check runs to its end without the window's thread taking anything: the picture is
    // not here yet. Then it arrives and is announced before the findings are taken.
    PictureLookUps::setChecksHeld(false);
    QThread::msleep(300);
    ASSERT_EQ(device.importBlob(far, QStringLiteral("png")), farId);
    emit attachments.attachmentsDownloaded({farId});
    ASSERT_TRUE(AttachmentTest::waitUntil([&] { return !coordinator->pictureLookUps().isChecking(); }));
    AttachmentTest::settle();

    EXPECT_EQ(card->bounds(640, 0), ImageAttachment(card->image(), std::nullopt, services).bounds(640, 0));
    EXPECT_EQ(card->loadedImage().size(), QSize(300, 150));
    EXPECT_EQ(requestsFor(farId), 0);
}
