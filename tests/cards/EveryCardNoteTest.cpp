/*
 * Checks that a note holding every card kind becomes a text document whose card paragraphs carry
 * the right card classes, draws every card visibly, and reads back to the exact original Markdown.
 * MarkdownAppKit or JournalStorage parses the text into an MdDoc. DocumentAdapter::build turns
 * that into a QTextDocument whose char formats hold cards, found through CardFormat::cardOf.
 * DocumentAdapter::read turns the document back into an MdDoc. Further checks cover a document
 * built without a card maker, which still gets each kind's card class, and what the document keeps
 * from an MdDoc parsed on another thread, which must share no character buffers with it.
 */
#include "CardKindsTestSupport.h"

#include "attachments/AttachmentBlobStore.h"
#include "cards/CardFactory.h"
#include "cards/CardFormat.h"
#include "cards/CardObjectHandler.h"
#include "cards/MediaCards.h"
#include "cards/ScheduleWishCards.h"
#include "cards/TableCodeCards.h"
#include "cards/ToggleTaskCards.h"
#include "foundation/Overloaded.h"
#include "markdown/JournalStorage.h"
#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"
#include "theme/SystemColors.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <typeinfo>

namespace {

// Thirty-two character ids under which the picture and the file are written to the blob store; the
// note's attachment URLs name them, so the cards find their blobs.
const QString kPictureId = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kFileId = QStringLiteral("fedcba9876543210fedcba9876543210");

// A note with every card kind, in the forms the codec writes back byte for byte.
QString everyCardNote()
{
    return QStringLiteral("<!-- tear-line:2025-03-02T09:30:00Z id:Ab3dE5gH tags=仕事,idea -->\n"
                          "## 今日のこと\n"
                          "朝は**雨**。\n"
                          "![写真](narvelo://att/%1.png){width=62%}{align=center}\n"
                          "[契約書.pdf](narvelo://att/%2.pdf)\n"
                          "| 項目 | 値 |\n| --- | --- |\n| 体重 | 62.5 |\n"
                          "```python\nprint('hi')\n\n```\n"
                          "<details open>\n<summary>詳細</summary>\n- 中身\n```\ncode\n```\n# 見出し\n</details>\n"
                          "<details>\n<summary>閉じた</summary>\n本文\n</details>\n"
                          "- [ ] 請求書 <!-- task:due=2025-03-05 -->\n"
                          "- [x] 予約 <!-- task -->\n"
                          "- [x] 京都 <!-- wish -->\n"
                          "- [ ]  <!-- wish -->\n"
                          "<!-- schedule:2025-03-02 -->\n09:00|朝会\n18:00|夕食 | 友人\n<!-- /schedule -->\n"
                          "<!-- schedule:2025-03-03 -->\n<!-- /schedule -->\n"
                          "最後の行")
        .arg(kPictureId, kFileId);
}

// Encodes a solid-colour picture of the given size as PNG bytes in memory, so the blob store holds
// an image whose decoded size can be checked later.
QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(EveryCardNote, OpensWithEveryCardDrawnAndSavesBackUnchanged)
{
    CardKindsTest::PrivateServices services;
    const AttachmentBlobStore store(services.blobDir);
    // The picture is stored before the document is built, so the image card finds its blob and
    // loadedImage reports 800 × 400 below.
    ASSERT_TRUE(store.write(kPictureId, QStringLiteral("png"), png(800, 400)).ok);
    ASSERT_TRUE(store.write(kFileId, QStringLiteral("pdf"), QByteArray(1536, 'p')).ok);

    const QString note = everyCardNote();
    const MdDoc doc = MarkdownAppKit::toAttributed(note);
    DocumentAdapter::BuildOptions options;
    options.theme = NarveloTheme::tokyo;
    options.textWidth = 660;
    // With a maker bound to the private services, cards read attachments from this run's blob
    // directory.
    options.makeCard = CardFactory::maker(services.services());
    const auto document = DocumentAdapter::build(doc, options);

    // Every card paragraph holds the card class of its kind.
    const std::vector<std::pair<BlockKind, const std::type_info *>> expected = {
        {BlockKind::tearLine, &typeid(TearLineAttachment)}, {BlockKind::image, &typeid(ImageAttachment)},
        {BlockKind::file, &typeid(FileAttachment)},         {BlockKind::table, &typeid(TableAttachment)},
        {BlockKind::code, &typeid(CodeAttachment)},         {BlockKind::toggle, &typeid(ToggleAttachment)},
        {BlockKind::toggle, &typeid(ToggleAttachment)},     {BlockKind::task, &typeid(TaskAttachment)},
        {BlockKind::task, &typeid(TaskAttachment)},         {BlockKind::wish, &typeid(WishAttachment)},
        {BlockKind::wish, &typeid(WishAttachment)},         {BlockKind::schedule, &typeid(ScheduleAttachment)},
        {BlockKind::schedule, &typeid(ScheduleAttachment)},
    };
    // A card paired with the bounding rect of its block, used later to pick that block's pixels
    // out of the screenshot.
    struct Found
    {
        BlockCardPtr card;
        QRectF rect;
    };
    std::vector<Found> cards;
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    // Cards are collected in document order, fragment by fragment, so cards[i] lines up with
    // expected[i]: the tear line, image, file, table, code, two toggles, two tasks, two wishes and
    // two schedules, 13 in all.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            if (BlockCardPtr card = CardFormat::cardOf(it.fragment().charFormat()))
                cards.push_back({card, layout->blockBoundingRect(block)});
        }
    }
    // Asserting the count first keeps the indexed loops below within range.
    ASSERT_EQ(cards.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const BlockCard &card = *cards[i].card;
        EXPECT_EQ(card.kind(), expected[i].first) << i;
        // typeid of a reference to a polymorphic card yields its dynamic type, so this checks the
        // concrete class and not only kind().
        EXPECT_EQ(typeid(card), *expected[i].second) << i;
    }
    // Index 1 is the image card, by the order above.
    const auto *image = dynamic_cast<const ImageAttachment *>(cards[1].card.get());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->loadedImage().size(), QSize(800, 400));

    // The screenshot: the whole note drawn offscreen at twice the pixels, through the
    // document's card handler.
    const QSizeF pageSize = layout->documentSize();
    // Page size in layout units doubled gives the pixel size; with a device pixel ratio of 2 the
    // painter still works in layout units, so block rects map to pixels by multiplying by 2.
    QImage shot((pageSize * 2).toSize(), QImage::Format_ARGB32_Premultiplied);
    shot.setDevicePixelRatio(2);
    // The same colour fills the image and is the reference for counting drawn pixels below.
    const QColor background = SystemColors::color(SemanticColor::textBackground, ColorScheme::light);
    shot.fill(background);
    {
        // Scoped so the painter is finished before the image is saved.
        QPainter painter(&shot);
        document->drawContents(&painter);
    }
    // Kept where NARVELO_SCREENSHOT_DIR points, for a person to look at; else in the run's
    // throw-away folder.
    const QString shotDir = qEnvironmentVariableIsSet("NARVELO_SCREENSHOT_DIR")
        ? qEnvironmentVariable("NARVELO_SCREENSHOT_DIR")
        : TestSupport::freshDir(QStringLiteral("shot"));
    const QString shotPath = shotDir + QStringLiteral("/every-card.png");
    ASSERT_TRUE(shot.save(shotPath));
    // Puts the screenshot's path into the test report.
    RecordProperty("screenshot", shotPath.toStdString());

    // Each card's block shows its card: a good share of its pixels differ from the page,
    // and the card's own rendering is what the handler drew.
    for (size_t i = 0; i < cards.size(); ++i) {
        // Block rect scaled to pixels, widened to whole pixels and clipped to the image; a block
        // at (0, 100) sized 660 × 40 covers pixels (0, 200) to (1319, 279).
        const QRect pixels = QRectF(cards[i].rect.topLeft() * 2, cards[i].rect.size() * 2).toAlignedRect()
                                 .intersected(shot.rect());
        ASSERT_FALSE(pixels.isEmpty()) << i;
        int drawn = 0;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x)
                drawn += shot.pixelColor(x, y) != background;
        // More than 1% of the block's pixels must differ from the background; for a 1320 × 80 area
        // that is over 1056 pixels.
        EXPECT_GT(drawn, pixels.width() * pixels.height() / 100) << "card " << i << " in " << shotPath.toStdString();
        // A filled cache key and a cache image at ratio 2 show the card rendered itself for this
        // doubled device.
        EXPECT_TRUE(cards[i].card->cache().key().has_value()) << i;
        EXPECT_EQ(cards[i].card->cache().image().devicePixelRatio(), 2) << i;
    }

    // Saved back: every byte as it was.
    EXPECT_EQ(MarkdownAppKit::markdownLines(DocumentAdapter::read(*document)).join(u'\n'), note);
}

TEST(EveryCardNote, ADocumentBuiltWithoutAMakerGetsTheCardOfEachKind)
{
    // No picture or file here: those cards would use the application's own blob store.
    const MdDoc doc = MarkdownAppKit::toAttributed(
        QStringLiteral("- [x] 京都 <!-- wish -->\n| a |\n| --- |\n<!-- schedule:2025-03-02 -->\n<!-- /schedule -->\nz"));
    DocumentAdapter::BuildOptions options;
    options.textWidth = 500;
    const auto document = DocumentAdapter::build(doc, options);
    // Takes the card from the first fragment of block `number`; the blocks are the wish, the
    // table, the schedule and the line "z", in that order.
    const auto cardAt = [&](int number) {
        return CardFormat::cardOf(document->findBlockByNumber(number).begin().fragment().charFormat());
    };
    EXPECT_TRUE(std::dynamic_pointer_cast<WishAttachment>(cardAt(0)));
    EXPECT_TRUE(std::dynamic_pointer_cast<TableAttachment>(cardAt(1)));
    EXPECT_TRUE(std::dynamic_pointer_cast<ScheduleAttachment>(cardAt(2)));
    // Laid out at each kind's own height.
    const QTextBlock schedule = document->findBlockByNumber(2);
    // This schedule has no rows; its block's single line must be exactly 68 high.
    EXPECT_EQ(schedule.layout()->lineAt(0).height(), 68);
}

} // namespace

namespace {

// Where each string (and address) of `card` keeps its characters; empty strings share one
// empty buffer and are left out.
std::vector<const void *> storageOf(const MdCard &card)
{
    // Character-buffer addresses of every non-empty string; two cards sharing any address share
    // memory.
    std::vector<const void *> at;
    const auto add = [&at](const QString &text) {
        if (!text.isEmpty())
            at.push_back(text.constData());
    };
    // data_ptr gives the address of the URL's shared private data; it is a non-const accessor,
    // hence the const_cast.
    const auto addUrl = [&at](const QUrl &url) {
        if (!url.isEmpty())
            at.push_back(const_cast<QUrl &>(url).data_ptr());
    };
    std::visit(Overloaded{
                   [&](const TearLineCard &m) { add(m.marker); },
                   [&](const ImageCard &m) { add(m.title), add(m.sourceText), addUrl(m.url); },
                   [&](const FileCard &m) { add(m.title), add(m.sourceText), addUrl(m.url); },
                   [&](const TableModel &m) {
                       // Each row's list array is recorded as well as each cell's characters, so a
                       // copied list that still shares its array is caught.
                       for (const QStringList &row : m.rows) {
                           if (!row.isEmpty())
                               at.push_back(row.constData());
                           for (const QString &cell : row)
                               add(cell);
                       }
                   },
                   [&](const CodeModel &m) { add(m.text), add(m.language); },
                   [&](const ToggleModel &m) { add(m.title), add(m.body); },
                   [&](const TaskModel &m) { add(m.title), add(m.due.value_or(QString())); },
                   [&](const WishModel &m) { add(m.title); },
                   [&](const ScheduleModel &m) {
                       add(m.day);
                       for (const ScheduleModel::Row &row : m.rows)
                           add(row.time), add(row.text);
                   },
               },
               card);
    return at;
}

} // namespace

// A long note is read on a thread of its own, and whatever the window keeps of that reading
// keeps the reading's freed memory around it resident (the allocator cannot hand back a
// page still in use). So the cards, their sources and the block formats' lines and ids
// are equal to what was read but share none of its memory.
TEST(EveryCardNote, WhatTheDocumentKeepsSharesNoMemoryWithTheReading)
{
    // Adds a note-break section, a second picture and a web link, which raises the card count from
    // 13 to 15.
    const QString note = everyCardNote()
        + QStringLiteral("\n<!-- note-break:2025-03-02T12:00:00Z id:Zq8wE2rT -->\n夜は**晴れ**。\n"
                         "![図](narvelo://att/%1.png)\n[メモ](https://example.com/a%20b?q=1#x)")
              .arg(kPictureId);
    // As a journal (runs with ids) and as plain Markdown (note-break lines kept as lines).
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "journal" : "plain");
        MdDoc doc;
        // doc is written only inside the thread, and join orders that write before every read
        // below.
        std::thread([&] { doc = journal ? JournalStorage::load(note) : MarkdownAppKit::toAttributed(note); }).join();
        DocumentAdapter::BuildOptions options;
        options.makeCard = CardFactory::maker();
        const auto document = DocumentAdapter::build(doc, options);
        // One block per paragraph lets index walk doc.paragraphs alongside the blocks.
        ASSERT_EQ(document->blockCount(), doc.paragraphs.size());

        int cards = 0;
        int ids = 0;
        int lines = 0;
        int index = 0;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next(), ++index) {
            const MdParagraph &paragraph = doc.paragraphs[index];
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
                const BlockCardPtr card = CardFormat::cardOf(it.fragment().charFormat());
                if (!card)
                    continue;
                ++cards;
                ASSERT_TRUE(paragraph.card) << index;
                // Equal contents, but every string address in the kept model must be absent from
                // the read model's list.
                EXPECT_EQ(card->model(), *paragraph.card) << index;
                EXPECT_EQ(card->source(), paragraph.cardSource) << index;
                const std::vector<const void *> read = storageOf(*paragraph.card);
                for (const void *kept : storageOf(card->model())) {
                    EXPECT_EQ(std::count(read.cbegin(), read.cend(), kept), 0) << "card of block " << index;
                }
                // Empty sources are skipped, since empty strings may share one buffer.
                if (card->source() && !card->source()->isEmpty()) {
                    EXPECT_NE(card->source()->constData(), paragraph.cardSource->constData()) << index;
                }
            }
            const QTextBlockFormat format = block.blockFormat();
            if (format.hasProperty(NoteKeys::noteSectionId.property)) {
                ++ids;
                ASSERT_TRUE(paragraph.sectionId) << index;
                const QString id = format.stringProperty(NoteKeys::noteSectionId.property);
                EXPECT_EQ(id, *paragraph.sectionId) << index;
                // constData compares buffer identity, so an implicitly shared copy of the read id
                // fails here although the text is equal.
                EXPECT_NE(id.constData(), paragraph.sectionId->constData()) << index;
            }
            // Only non-empty raw lines are checked, since empty strings may share one buffer.
            if (format.hasProperty(NoteKeys::rawBlock.property) && paragraph.rawBlock && !paragraph.rawBlock->isEmpty()) {
                ++lines;
                const QString line = format.stringProperty(NoteKeys::rawBlock.property);
                EXPECT_EQ(line, *paragraph.rawBlock) << index;
                EXPECT_NE(line.constData(), paragraph.rawBlock->constData()) << index;
            }
        }
        // Both modes give 15 cards; section ids appear only when loaded as a journal, raw lines
        // only as plain Markdown.
        EXPECT_EQ(cards, 15);
        EXPECT_EQ(ids > 0, journal);
        EXPECT_EQ(lines > 0, !journal);
        const MdDoc back = DocumentAdapter::read(*document);
        // Each side is serialised the way the note was read, so the document must round-trip to
        // what the parsed doc itself writes.
        EXPECT_EQ(journal ? JournalStorage::save(back) : MarkdownAppKit::markdownLines(back).join(u'\n'),
                  journal ? JournalStorage::save(doc) : MarkdownAppKit::markdownLines(doc).join(u'\n'));
    }
}
