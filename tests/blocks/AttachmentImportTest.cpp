/*
 * Exercises how the block editor brings outside content in: first the pure rules for which pasted
 * text counts as Markdown and how pasted markers are rewritten, then the importer inside a live
 * editor. The fixture opens a note, takes the editor's AttachmentImporter and replaces its outside
 * hooks (the id key, the file picker, the warning alert and the upload queue) with recorders. Each
 * test then calls importAttachmentFile or importFromMimeData, or drives the view by paste and drop
 * events. It checks the cards, the written Markdown, the application's shared blob store and the
 * uploader's entries. openImport must run before anything touches importer or uploader.
 */
#include "BlockEditFixture.h"

#include "attachments/AttachmentCache.h"
#include "attachments/AttachmentId.h"
#include "attachments/AttachmentImport.h"
#include "attachments/AttachmentMigrator.h"
#include "attachments/AttachmentUploader.h"
#include "blocks/AttachmentImporter.h"
#include "blocks/AttachmentPicker.h"
#include "blocks/CardMenus.h"
#include "blocks/PastedMarkdown.h"
#include "cards/MediaCards.h"
#include "foundation/AppPaths.h"
#include "model/TearLine.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>

#include <sys/stat.h>

using namespace EditorTestSupport;
using TestSupport::readAll;
using TestSupport::writeAll;

namespace {

// Encodes a solid-colour image of the given size as PNG bytes in memory; callers vary the colour
// or size so that different tests import different bytes.
QByteArray pngOf(QColor colour, QSize size = {40, 30})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer writes straight into png, so once save returns the array holds the whole encoded
    // file.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Bytes no test has imported before, so blobs left by another test in the shared store
// cannot pass for this one's.
QByteArray uniqueBytes(const QByteArray &tag)
{
    // The counter keeps calls within one run apart, and the millisecond clock keeps separate runs
    // apart, since runs share the store.
    static int counter = 0;
    return tag + QByteArray::number(++counter) + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
}

} // namespace

// Pure rules ----------------------------------------------------------------------------------

TEST(PastedMarkdownTest, whatComesInAsMarkdown)
{
    // Each row gives its name for the failure message, the pasted text, and whether
    // shouldInsertAsMarkdown takes it as Markdown. The rows mark the edges: a bar after a leading
    // space, a plain to-do without a marker comment, and an image line below another line all stay
    // prose.
    const struct
    {
        const char *what;
        QString text;
        bool markdown;
    } cases[] = {
        {"a table", QStringLiteral("| a | b |\n| --- | --- |\n| 1 | 2 |"), true},
        {"a table after blank lines", QStringLiteral("\n  \n| a |"), true},
        {"an indented bar is prose", QStringLiteral(" | a |"), false},
        {"a code fence", QStringLiteral("```swift\nlet a = 1\n```"), true},
        {"an image line", QStringLiteral("![写真](file:///tmp/a.png)"), true},
        {"a tear-line further down", QStringLiteral("前置き\n<!-- tear-line:2025-03-02T07:20:00Z -->"), true},
        {"a bare note-break", QStringLiteral("a\n<!-- note-break -->"), true},
        {"a dated note-break", QStringLiteral("<!-- note-break:2025-03-02T07:20:00Z -->\nb"), true},
        {"a task line", QStringLiteral("- [ ] 請求書 <!-- task:due=2025-03-04 -->"), true},
        {"an open toggle", QStringLiteral("<details open>\n<summary>t</summary>\n</details>"), true},
        {"a closed toggle", QStringLiteral("<details>"), true},
        {"a wish", QStringLiteral("- [ ] 奈良に行く <!-- wish -->"), true},
        {"a schedule", QStringLiteral("<!-- schedule:2025-03-02 -->\n09:00|駅\n<!-- /schedule -->"), true},
        {"prose", QStringLiteral("今日は雨。\n明日は晴れ。"), false},
        {"a to-do is prose", QStringLiteral("- [ ] 牛乳"), false},
        {"empty", QString(), false},
        {"an image line later is prose", QStringLiteral("見て\n![写真](file:///tmp/a.png)"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PastedMarkdown::shouldInsertAsMarkdown(c.text), c.markdown) << c.what;
}

// withoutIds drops the id:… token from note-break and tear-line markers but keeps the date and the
// tags, so the pasted copy carries no id; lines without such markers pass through unchanged.
TEST(PastedMarkdownTest, pastedMarkersLoseTheirIds)
{
    const struct
    {
        const char *what;
        QString text;
        QString rewritten;
    } cases[] = {
        {"a note-break with date and id", QStringLiteral("<!-- note-break:2025-03-02T07:20:00Z id:AbCd1234 -->"),
         QStringLiteral("<!-- note-break:2025-03-02T07:20:00Z -->")},
        {"a tear-line with id and tags",
         QStringLiteral("<!-- tear-line:2025-03-02T07:20:00Z id:AbCd1234 tags=仕事,読書 -->"),
         QStringLiteral("<!-- tear-line:2025-03-02T07:20:00Z tags=仕事,読書 -->")},
        {"a tear-line without id stays", QStringLiteral("<!-- tear-line:2025-03-02T07:20:00Z -->"),
         QStringLiteral("<!-- tear-line:2025-03-02T07:20:00Z -->")},
        {"other lines stay", QStringLiteral("a\n| b |\n\nc"), QStringLiteral("a\n| b |\n\nc")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PastedMarkdown::withoutIds(c.text), c.rewritten) << c.what;
}

// The import in the editor ----------------------------------------------------------------------

class AttachmentImportTest : public BlockEditFixture
{
protected:
    void TearDown() override
    {
        // aPastedImageIsDrawnFromTheStore leaves its MIME data on the application-wide clipboard,
        // where a later paste would pick it up.
        QGuiApplication::clipboard()->clear();
        BlockEditFixture::TearDown();
    }

    // An editor with the import's outside world in place: no dialog, no real alert, the
    // application's blob store (the one image cards read), and an uploader of its own.
    void openImport(const QString &content, bool paired)
    {
        // pasteAndDropDataTable calls this once per row within one test, so each row gets its own
        // host and note.
        host.reset(); // the last editor's save lands before the new note is set
        openBlocks(content);
        importer = AttachmentImporter::of(*blocks);
        ASSERT_TRUE(importer);
        // A paired note gets a fixed 32-byte key, which lets a test recompute an id with
        // AttachmentId::compute; an unpaired one gets no key, which sends imports down the legacy
        // copy path of unpairedImportsMakeLegacyCopiesUnderUploads.
        if (paired)
            importer->idKey = [] { return QByteArray(32, 'k'); };
        else
            importer->idKey = [] { return std::nullopt; };
        // No dialog opens: the hook records the parent and whether an image was asked for, and
        // keeps the completion so a test can later call picked with a path as if the user had
        // chosen it.
        importer->pickFile = [this](QWidget *parent, bool image, std::function<void(const QString &)> chosen) {
            pickerParents.append(parent);
            pickerKinds.append(image);
            picked = std::move(chosen);
        };
        // Text and informative text are joined with "|" so that one string comparison checks both
        // parts of the alert.
        importer->warn = [this](QWidget *, const QString &text, const QString &informative) {
            warnings.append(text + u'|' + informative);
        };
        AttachmentEnvironment env;
        // The outbox lives in this test's fresh folder, so the uploader's entries start empty and
        // hold only this test's requests.
        env.outboxFile = folder + QStringLiteral("/attachment-outbox.json");
        uploader = std::make_unique<AttachmentUploader>(env);
        // Uploads go to the fixture's own uploader; its entries() show what the import asked to
        // upload.
        importer->queueUpload = [this](const QString &id, const std::optional<QString> &ext) {
            uploader->enqueue(id, ext);
        };
    }

    // Writes bytes to a file in this test's folder and returns its path; names may lack an
    // extension or hold spaces and parentheses.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder + u'/' + name;
        writeAll(path, bytes);
        return path;
    }

    // Collects the models of one variant alternative, such as ImageCard, FileCard or TableModel,
    // from the document's cards in the order cardsOf yields them; cards of other kinds are
    // skipped.
    template<typename Model>
    QList<Model> models() const
    {
        QList<Model> found;
        for (const BlockCardPtr &card : cardsOf(*view->document())) {
            if (const auto *model = std::get_if<Model>(&card->model()))
                found.append(*model);
        }
        return found;
    }

    // A fresh directory for each test holds the source files and the outbox; imported blobs go to
    // the application's shared store instead.
    const QString folder = TestSupport::freshDir(QStringLiteral("import"));
    AttachmentImporter *importer = nullptr;
    std::unique_ptr<AttachmentUploader> uploader;
    QList<QWidget *> pickerParents;
    QList<bool> pickerKinds;
    std::function<void(const QString &)> picked;
    QStringList warnings;
};

TEST_F(AttachmentImportTest, theSameFileTwiceIsOneBlobOneUploadAndOneReference)
{
    openImport(QStringLiteral("前\n後"), true);
    // The width is the clock's milliseconds modulo 997 plus 3, so between 3 and 999 pixels; this
    // makes it unlikely that an earlier run left the same bytes in the shared store, where they
    // would upset the one-blob check below.
    const QByteArray bytes = pngOf(Qt::magenta, {int(QDateTime::currentMSecsSinceEpoch() % 997) + 3, 7});
    const QString path = file(QStringLiteral("写真"), bytes); // no extension: the bytes say png
    placeCaret(0);
    ASSERT_TRUE(importer->importAttachmentFile(path, true));
    // The same path a second time must still succeed and add a second card rather than be refused
    // as a duplicate.
    ASSERT_TRUE(importer->importAttachmentFile(path, true));

    const QList<ImageCard> images = models<ImageCard>();
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images[0].url, images[1].url);
    EXPECT_EQ(images[0].title, QStringLiteral("写真"));
    EXPECT_EQ(images[0].widthRatio, 1.0);
    EXPECT_EQ(images[0].alignment, ImageAlignment::left);
    // The card URL parses as an attachment reference: its id is computed from the bytes and the
    // paired key, and its extension comes from the content because the file name has none.
    const std::optional<AttachmentId::Reference> ref = AttachmentId::parse(images[0].url.toString());
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->ext, QStringLiteral("png"));
    EXPECT_EQ(ref->id, AttachmentId::compute(bytes, QByteArray(32, 'k')));

    const AttachmentBlobStore store = *AttachmentCache::shared();
    EXPECT_EQ(readAll(store.filePath(ref->id, ref->ext)), bytes);
    // Lists every store file whose name starts with the id; a single name, with .png, shows the
    // two imports wrote one blob.
    const QStringList blobs = QDir(store.baseDirectory()).entryList({ref->id + QStringLiteral("*")}, QDir::Files);
    EXPECT_EQ(blobs, QStringList{ref->id + QStringLiteral(".png")});
    ASSERT_EQ(uploader->entries().size(), 1);
    EXPECT_EQ(uploader->entries()[0].id, ref->id);
    EXPECT_EQ(uploader->entries()[0].ext, QStringLiteral("png"));

    // Each card on a line of its own below the caret's line, the caret under the last.
    EXPECT_EQ(markdown(), QStringLiteral("前\n![写真](%1)\n![写真](%1)\n\n後").arg(images[0].url.toString()));
    // The edit is either still pending or already saved; either way the import changed the note.
    EXPECT_TRUE(coordinator->hasPendingLocalEdits() || writes > 0);
}

TEST_F(AttachmentImportTest, aBlobCutShortEarlierIsWrittenAgain)
{
    openImport(QString(), true);
    const QByteArray bytes = uniqueBytes("%PDF-1.7 ");
    // plan yields the same id, extension and reference that the import will use for this name and
    // these bytes, so the test can plant a three-byte blob under that exact path first.
    const AttachmentImport::Plan plan = AttachmentImport::plan(QStringLiteral("a.pdf"), bytes, QByteArray(32, 'k'));
    const AttachmentBlobStore store = *AttachmentCache::shared();
    ASSERT_TRUE(store.write(plan.id, plan.ext, bytes.left(3)));
    // The stored copy is shorter than the file, so the import writes the full bytes over it
    // instead of trusting the file that is there.
    ASSERT_TRUE(importer->importAttachmentFile(file(QStringLiteral("a.pdf"), bytes), false));
    EXPECT_EQ(readAll(store.filePath(plan.id, plan.ext)), bytes);
    EXPECT_EQ(models<FileCard>().value(0).url.toString(), plan.reference);
}

TEST_F(AttachmentImportTest, unpairedImportsMakeLegacyCopiesUnderUploads)
{
    openImport(QStringLiteral("  "), false);
    placeCaret(1);
    // With no key, the file is copied under the application support folder's Uploads/Files with a
    // prefix before the original name, and nothing is queued for upload.
    ASSERT_TRUE(importer->importAttachmentFile(file(QStringLiteral("報告 (最終).pdf"), "pdf bytes"), false));
    const QList<FileCard> files = models<FileCard>();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].title, QStringLiteral("報告 (最終).pdf"));
    const QString copy = files[0].url.toLocalFile();
    EXPECT_TRUE(copy.startsWith(AppPaths::applicationSupport() + QStringLiteral("/Uploads/Files/")));
    EXPECT_TRUE(copy.endsWith(QStringLiteral("-報告 (最終).pdf")));
    EXPECT_EQ(readAll(copy), "pdf bytes");
    EXPECT_TRUE(uploader->entries().isEmpty());

    // The blank line was replaced; the written address has no bare parenthesis, so a
    // reader that stops at the first ")" reads it whole.
    const QString written = markdown();
    // The address runs from the first "](" to the last ")"; the title holds parentheses of its
    // own, but they come before "](", so the last ")" is the link's end.
    const qsizetype open = written.indexOf(QStringLiteral("]("));
    const QString address = written.mid(open + 2, written.lastIndexOf(u')') - open - 2);
    EXPECT_FALSE(address.contains(u'(') || address.contains(u')')) << address.toStdString();
    EXPECT_EQ(QUrl(address).toLocalFile(), copy);
    EXPECT_EQ(written, QStringLiteral("[報告 (最終).pdf](") + address + QStringLiteral(")\n"));

    // Once paired, the move into the blob store reads this very address back and takes the
    // copy: nothing the import writes is left behind as an unreadable reference.
    const AttachmentMigrator::Result moved =
        AttachmentMigrator::plan(written, QByteArray(32, 'k'), *AttachmentCache::shared());
    // unreadable and failures list references the migrator could not resolve or move; both must
    // stay empty, and the single reference must be planned as a pdf.
    EXPECT_TRUE(moved.unreadable.isEmpty()) << moved.unreadable.join(u' ').toStdString();
    EXPECT_TRUE(moved.failures.isEmpty()) << moved.failures.join(u' ').toStdString();
    ASSERT_EQ(moved.migrated.size(), 1);
    EXPECT_EQ(moved.migrated[0].ext, QStringLiteral("pdf"));
}

TEST_F(AttachmentImportTest, theSizeLimitHoldsAtTheBoundaryAndUnreadableFilesBeep)
{
    openImport(QStringLiteral("x"), true);
    const QString atLimit = folder + QStringLiteral("/at.bin");
    const QString over = folder + QStringLiteral("/over.bin");
    // Two files are sized by resize alone: exactly kSizeLimit bytes, and one byte more.
    for (const auto &[path, size] : {std::pair{atLimit, AttachmentImport::kSizeLimit},
                                     std::pair{over, AttachmentImport::kSizeLimit + 1}}) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_TRUE(out.resize(size));
    }
    // Over the limit the import is refused with one warning naming the file and the limit, one
    // beep, and no card.
    EXPECT_FALSE(importer->importAttachmentFile(over, false));
    EXPECT_EQ(warnings, QStringList{QStringLiteral("添付できませんでした|over.bin は上限（26.2 MB）を超えています。")});
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(cardsOf(*view->document()).isEmpty());

    // At exactly the limit the import succeeds and no new warning appears, so the limit includes
    // its own size.
    EXPECT_TRUE(importer->importAttachmentFile(atLimit, false));
    EXPECT_EQ(models<FileCard>().size(), 1);
    EXPECT_EQ(warnings.size(), 1);

    // A folder, a missing file and a pipe (which would never end) are not read.
    const QString pipe = folder + QStringLiteral("/pipe");
    // mkfifo makes a named pipe; with no writer, reading it would block.
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const QString &path : {folder, folder + QStringLiteral("/missing.png"), pipe})
        EXPECT_FALSE(importer->importAttachmentFile(path, true)) << path.toStdString();
    // Each of the three refusals beeps, taking the count from 1 to 4, and none adds a card.
    EXPECT_EQ(beeps, 4);
    EXPECT_EQ(models<FileCard>().size(), 1);
    EXPECT_TRUE(models<ImageCard>().isEmpty());
}

TEST_F(AttachmentImportTest, pasteAndDropDataTable)
{
    const QString png = file(QStringLiteral("a.png"), pngOf(Qt::red));
    const QString unknown = file(QStringLiteral("data.qqq"), "\x01\x02 not a known type");
    const QString notes = file(QStringLiteral("notes.txt"), "text");
    // TIFF needs an image plugin that may be missing, so its bytes are made only when the format
    // is supported, and that row runs on its own at the end.
    const bool hasTiff = QImageReader::supportedImageFormats().contains("tiff");
    QByteArray tiff;
    if (hasTiff) {
        QBuffer buffer(&tiff);
        buffer.open(QIODevice::WriteOnly);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::blue);
        image.save(&buffer, "TIFF");
    }
    // JPEG bytes from an 8×8 green image, for a pasted picture that is not PNG.
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::green);
        image.save(&buffer, "JPEG");
    }
    const QString tearLine = QStringLiteral("<!-- tear-line:2025-03-02T07:20:00Z id:AbCd1234 tags=旅 -->");

    // handled is importFromMimeData's result; an empty image or file title means no such card is
    // expected, and an empty markdown leaves the written note unchecked.
    struct Case
    {
        const char *what;
        std::function<void(QMimeData &)> fill;
        bool handled;
        QString image; // the image card's title, when one goes in
        QString file;  // the file card's title, when one goes in
        QString markdown;
    };
    // URL rows take the first local file and skip web addresses; picture rows of any decodable
    // format become an image card titled image.png; text rows are handled only when they read as
    // Markdown, and then come in with ids stripped and CRLF turned to LF.
    const Case cases[] = {
        {"several files: only the first",
         [&](QMimeData &m) { m.setUrls({QUrl::fromLocalFile(png), QUrl::fromLocalFile(notes)}); }, true,
         QStringLiteral("a.png"), {}, {}},
        {"a web address first, then a file",
         [&](QMimeData &m) { m.setUrls({QUrl(QStringLiteral("https://example.com/x")), QUrl::fromLocalFile(notes)}); },
         true, {}, QStringLiteral("notes.txt"), {}},
        {"an unknown type is a file", [&](QMimeData &m) { m.setUrls({QUrl::fromLocalFile(unknown)}); }, true, {},
         QStringLiteral("data.qqq"), {}},
        {"PNG bytes", [&](QMimeData &m) { m.setData(QStringLiteral("image/png"), pngOf(Qt::red)); }, true,
         QStringLiteral("image.png"), {}, {}},
        {"a JPEG picture", [&](QMimeData &m) { m.setData(QStringLiteral("image/jpeg"), jpeg); }, true,
         QStringLiteral("image.png"), {}, {}},
        {"an application image", [&](QMimeData &m) {
             QImage image(4, 4, QImage::Format_RGB32);
             image.fill(Qt::yellow);
             m.setImageData(image);
         },
         true, QStringLiteral("image.png"), {}, {}},
        {"a picture that does not decode falls to the text",
         [&](QMimeData &m) {
             m.setData(QStringLiteral("image/png"), QByteArray());
             m.setData(QStringLiteral("image/gif"), "broken");
             m.setText(QStringLiteral("ただの文"));
         },
         false, {}, {}, {}},
        {"prose is left to the view", [&](QMimeData &m) { m.setText(QStringLiteral("今日は雨。")); }, false, {}, {},
         {}},
        {"a web address alone is left to the view",
         [&](QMimeData &m) { m.setUrls({QUrl(QStringLiteral("https://example.com/x"))}); }, false, {}, {}, {}},
        {"a table comes in as its card",
         [&](QMimeData &m) { m.setText(QStringLiteral("| a | b |\r\n| --- | --- |\r\n| 1 | 2 |")); }, true, {}, {},
         QStringLiteral("x\n| a | b |\n| --- | --- |\n| 1 | 2 |\n")},
        {"a tear-line comes in without its id", [&](QMimeData &m) { m.setText(tearLine); }, true, {}, {},
         QStringLiteral("x\n<!-- tear-line:2025-03-02T07:20:00Z tags=旅 -->\n")},
    };
    auto run = [&](const Case &c) {
        // Each row gets a fresh unpaired note "x" with the caret after it at position 1, so the
        // expected Markdown starts with "x\n".
        openImport(QStringLiteral("x"), false);
        placeCaret(1);
        QMimeData mime;
        c.fill(mime);
        EXPECT_EQ(importer->importFromMimeData(&mime), c.handled) << c.what;
        const QList<ImageCard> images = models<ImageCard>();
        const QList<FileCard> files = models<FileCard>();
        EXPECT_EQ(images.size(), c.image.isEmpty() ? 0 : 1) << c.what;
        EXPECT_EQ(files.size(), c.file.isEmpty() ? 0 : 1) << c.what;
        if (!c.image.isEmpty() && !images.isEmpty()) {
            EXPECT_EQ(images[0].title, c.image) << c.what;
            // The note is unpaired, so the card URL is a local file; whatever format came in, the
            // stored file must start with the PNG signature.
            EXPECT_TRUE(readAll(images[0].url.toLocalFile()).startsWith("\x89PNG")) << c.what;
        }
        if (!c.file.isEmpty() && !files.isEmpty()) {
            EXPECT_EQ(files[0].title, c.file) << c.what;
        }
        if (!c.markdown.isEmpty()) {
            EXPECT_EQ(markdown(), c.markdown) << c.what;
        }
        // No row may beep: the unhandled rows are left to the view, not refused.
        EXPECT_EQ(beeps, 0) << c.what;
    };
    for (const Case &c : cases)
        run(c);
    if (hasTiff) {
        run({"TIFF only becomes PNG", [&](QMimeData &m) { m.setData(QStringLiteral("image/tiff"), tiff); }, true,
             QStringLiteral("image.png"), {}, {}});
    } else {
        GTEST_LOG_(INFO) << "no TIFF image plugin: the TIFF row was skipped";
    }
}

TEST_F(AttachmentImportTest, aPastedImageOverTheLimitWarnsAndADropPastTheEndGoesAtTheEnd)
{
    openImport(QStringLiteral("一行目\n二行目"), true);
    QMimeData huge;
    // kSizeLimit + 1 bytes under image/png: the importer returns true, so the paste counts as
    // handled, but it only warns, naming the pasted picture instead of a file, and inserts no
    // card.
    huge.setData(QStringLiteral("image/png"), QByteArray(AttachmentImport::kSizeLimit + 1, 'x'));
    EXPECT_TRUE(importer->importFromMimeData(&huge));
    EXPECT_EQ(warnings,
              QStringList{QStringLiteral("添付できませんでした|貼り付けた画像 は上限（26.2 MB）を超えています。")});
    EXPECT_TRUE(cardsOf(*view->document()).isEmpty());

    QMimeData mime;
    mime.setData(QStringLiteral("image/png"), pngOf(Qt::darkCyan));
    // A position of 10'000, far past the note's end, puts the card after the last line; the caret
    // then sits at the last position, characterCount() − 1.
    EXPECT_TRUE(importer->importFromMimeData(&mime, 10'000));
    const QList<ImageCard> images = models<ImageCard>();
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0].title, QStringLiteral("image.png"));
    EXPECT_TRUE(images[0].url.toString().endsWith(QStringLiteral(".png")));
    EXPECT_EQ(markdown(), QStringLiteral("一行目\n二行目\n![image.png](%1)\n").arg(images[0].url.toString()));
    EXPECT_EQ(caret(), view->document()->characterCount() - 1);
    // The note is paired, so the pasted picture is queued once for upload.
    EXPECT_EQ(uploader->entries().size(), 1);
}

// The whole road of a paste: the clipboard, the view's paste, the import, the card drawn
// from the picture in the store.
TEST_F(AttachmentImportTest, aPastedImageIsDrawnFromTheStore)
{
    openImport(QStringLiteral("写真を貼る"), true);
    auto *mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), pngOf(QColor(200, 40, 90), {64, 48}));
    // The clipboard carries text too; the picture must win and no text may be pasted beside it.
    mime->setText(QStringLiteral("picture.png"));
    // The clipboard takes ownership of mime, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
    placeCaret(2);
    view->paste();

    const QList<BlockCardPtr> cards = cardsOf(*view->document());
    ASSERT_EQ(cards.size(), 1);
    // The card object rather than its model, to reach the image it loaded from the store.
    const auto *image = dynamic_cast<const ImageAttachment *>(cards[0].get());
    ASSERT_TRUE(image);
    ASSERT_FALSE(image->loadedImage().isNull());
    EXPECT_EQ(image->loadedImage().size(), QSize(64, 48));
    // PNG is lossless, so the colour read back must match exactly.
    EXPECT_EQ(image->loadedImage().pixelColor(10, 10), QColor(200, 40, 90));
    EXPECT_EQ(text(), QStringLiteral("写真を貼る\n\uFFFC\n")); // no text pasted beside it
    // Paints the viewport once with the card in the document, so this card's drawing code runs.
    view->viewport()->repaint();
}

TEST_F(AttachmentImportTest, aFileDroppedOnTheViewBecomesAFileCardThere)
{
    openImport(QStringLiteral("abc\ndef"), false);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file(QStringLiteral("議事録.txt"), "memo"))});
    const QTextBlock first = view->document()->firstBlock();
    // Two pixels into the first line and halfway down its height, moved from document to viewport
    // coordinates by taking off the scroll offsets.
    const QPoint point = (first.layout()->position() + QPointF(2, first.layout()->boundingRect().height() / 2)
                          - QPointF(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value()))
                             .toPoint();
    QDragEnterEvent enter(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &enter);
    // The view must accept the enter, as in a real drag, before the drop is sent.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    const QList<FileCard> files = models<FileCard>();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].title, QStringLiteral("議事録.txt"));
    // The card goes on a new line after the line under the point, with an empty line before "def";
    // the URL is compared fully encoded because the file name is not ASCII.
    EXPECT_EQ(markdown(), QStringLiteral("abc\n[議事録.txt](%1)\n\ndef").arg(files[0].url.toString(QUrl::FullyEncoded)));

    // Markdown dragged in from another program comes in as cards too.
    QMimeData table;
    // Plain text with no URLs, which the drop must treat as Markdown and turn into a table card.
    table.setText(QStringLiteral("| a |\n| --- |\n| 1 |"));
    QDragEnterEvent textEnter(point, Qt::CopyAction, &table, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &textEnter);
    QDropEvent textDrop(point, Qt::CopyAction, &table, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &textDrop);
    EXPECT_TRUE(textDrop.isAccepted());
    EXPECT_EQ(models<TableModel>().size(), 1) << markdown().toStdString();
}

TEST_F(AttachmentImportTest, theSlashKindsAndTheReplaceItemOpenThePickerAtOnce)
{
    openImport(QStringLiteral("メモ"), false);
    placeCaret(2);
    // Each insert is followed by openHeldEditors; after both, the picker has been asked once for
    // an image and once for a file, with the view's window as parent.
    blocks->insert(InsertBlock::image);
    coordinator->openHeldEditors();
    blocks->insert(InsertBlock::file);
    coordinator->openHeldEditors();
    ASSERT_EQ(pickerKinds, (QList<bool>{true, false}));
    EXPECT_EQ(pickerParents.value(0), view->window());
    // Only the last completion is kept, so this path answers the file request.
    picked(file(QStringLiteral("仕様.pdf"), "%PDF"));
    EXPECT_EQ(models<FileCard>().value(0).title, QStringLiteral("仕様.pdf"));

    // The image menu's replace item: the new picture, same size and alignment, one step.
    const QString first = file(QStringLiteral("old.png"), pngOf(Qt::red));
    ASSERT_TRUE(importer->importAttachmentFile(first, true));
    BlockCardPtr image;
    for (const BlockCardPtr &card : cardsOf(*view->document()))
        if (std::holds_alternative<ImageCard>(card->model()))
            image = card;
    ASSERT_TRUE(image);
    ImageCard sized = std::get<ImageCard>(image->model());
    sized.widthRatio = 0.55;
    sized.alignment = ImageAlignment::center;
    // Commits a copy with another width and alignment; the card object is replaced, so the loop
    // below finds it again.
    ASSERT_TRUE(blocks->commitCard(false, image.get(), sized, QString()));
    for (const BlockCardPtr &card : cardsOf(*view->document()))
        if (std::holds_alternative<ImageCard>(card->model()))
            image = card;

    CardMenus *menus = CardMenus::of(*blocks);
    ASSERT_TRUE(menus && menus->replaceImageFile);
    // replaceImageFile takes the card and the new path directly, without going through the picker.
    menus->replaceImageFile(image, file(QStringLiteral("new.png"), pngOf(Qt::blue)));
    const QList<ImageCard> images = models<ImageCard>();
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0].title, QStringLiteral("new.png"));
    EXPECT_EQ(images[0].widthRatio, 0.55);
    EXPECT_EQ(images[0].alignment, ImageAlignment::center);
    EXPECT_NE(images[0].url, sized.url);
    EXPECT_EQ(coordinator->undoActionName(), QStringLiteral("画像を置き換え"));
    coordinator->undo();
    // One undo restores the earlier model whole, its URL, width and alignment alike, so the
    // replace was a single step.
    EXPECT_EQ(models<ImageCard>(), QList<ImageCard>{sized});
}

// The real dialogs, never shown: their labels, then closed.
TEST(AttachmentPickerTest, theDialogsSayWhatTheyInsert)
{
    for (const bool image : {true, false}) {
        QWidget parent;
        // Builds the dialog without showing it; forcing Qt's own dialog lets its labels be read
        // back.
        QFileDialog *dialog = AttachmentPicker::makeDialog(&parent, image, AttachmentPicker::title(image));
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("挿入"));
        EXPECT_EQ(dialog->windowTitle(),
                  image ? QStringLiteral("挿入する画像を選択") : QStringLiteral("挿入するファイルを選択"));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        // Only the image dialog filters by image types such as PNG.
        EXPECT_EQ(dialog->mimeTypeFilters().contains(QStringLiteral("image/png")), image);
        dialog->reject();
    }
}
