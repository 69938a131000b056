/*
 * Tests for NoteClipboard: what a selection copies out (Markdown, plain text, and whether a card
 * lies in it), which clipboard contents count as importable, and how pasted text and fragments are
 * put into a note. The Markdown and plain-text checks use notes built by buildNote or buildDoc and
 * read ranges by document position. The insertion checks then look at the block count, the caret
 * and the Markdown the document gives back. The card checks compare card objects by pointer, so a
 * copy counts as a new object only if it was replaced.
 */
#include "EditorTestSupport.h"

#include "editor/NoteClipboard.h"
#include "markdown/AttributeKeys.h"

#include <QImage>
#include <QUrl>

#include <typeinfo>

#include <gtest/gtest.h>

using namespace EditorTestSupport;

TEST(NoteClipboard, SelectionWithATableCardLeavesAsItsMarkdown)
{
    const auto document = buildNote(QStringLiteral("前の文\n| a | b |\n| --- | --- |\n| 1 | 2 |\n後の文"));
    // Position 1 is after the first character, so the copied Markdown starts at "の文" and the table
    // rows come through whole.
    const int start = 1;                                            // inside "前の文"
    // One past the last block's start takes only "後" from the closing line.
    const int end = document->lastBlock().position() + 1;           // inside "後の文"
    ASSERT_TRUE(NoteClipboard::selectionHasCard(*document, start, end));
    EXPECT_EQ(NoteClipboard::selectionMarkdown(*document, start, end),
              QStringLiteral("の文\n| a | b |\n| --- | --- |\n| 1 | 2 |\n後"));

    // The Markdown reads back as the same table.
    const MdDoc back = MarkdownAppKit::toAttributed(NoteClipboard::selectionMarkdown(*document, start, end));
    // Paragraph 0 is the partial line "の文", so the table must come back as paragraph 1, carrying a
    // TableModel card with both rows.
    ASSERT_GE(back.paragraphs.size(), 2);
    ASSERT_TRUE(back.paragraphs[1].card);
    EXPECT_EQ(std::get<TableModel>(*back.paragraphs[1].card).rows,
              (QList<QStringList>{{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("1"), QStringLiteral("2")}}));
}

TEST(NoteClipboard, SelectionBoundsDecideWhatIsCopied)
{
    const auto document = buildNote(QStringLiteral("# 見出し\n- 牛乳\n![p](file:///tmp/p.png)\n後"));
    const QTextBlock heading = document->begin();
    const QTextBlock item = heading.next();
    const QTextBlock image = item.next();
    struct Case
    {
        const char *what;
        int start;
        int end;
        bool card;
        QString markdown;
    };
    // Each case is a range and what it must yield. A partial heading keeps its "# " prefix; a
    // range that ends at the next block's start keeps the trailing line break; touching the
    // image's single character is enough to include the card.
    const Case cases[] = {
        {"part of a heading keeps its level", heading.position() + 1, heading.position() + 3, false,
         QStringLiteral("# 出し")},
        {"a whole line with its line break", item.position(), image.position(), false,
         QStringLiteral("- 牛乳\n")},
        {"the card alone", image.position(), image.position() + 1, true,
         QStringLiteral("![p](file:///tmp/p.png)")},
        {"from inside an item into the card", item.position() + 2, image.position() + 1, true,
         QStringLiteral("- 牛乳\n![p](file:///tmp/p.png)")},
        {"the separator before the card and the card", item.position() + item.length() - 1, image.position() + 1,
         true, QStringLiteral("\n![p](file:///tmp/p.png)")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NoteClipboard::selectionHasCard(*document, c.start, c.end), c.card) << c.what;
        EXPECT_EQ(NoteClipboard::selectionMarkdown(*document, c.start, c.end), c.markdown) << c.what;
    }
    // An empty range (start equal to end) gives a document with no paragraphs.
    EXPECT_TRUE(NoteClipboard::selectionDoc(*document, 5, 5).paragraphs.isEmpty());
}

TEST(NoteClipboard, SelectedTextGivesBackTheCharactersOfStandIns)
{
    MdDoc doc;
    // Carriage returns, U+2028 and object or noncharacter code points inside one paragraph must
    // survive unchanged.
    doc.paragraphs = {MdParagraph::fromText(QStringLiteral("a\rb\uFFFCc\uFDD0")),
                      MdParagraph::fromText(QStringLiteral("no-break\u00A0space\u2028line"))};
    const auto document = buildDoc(doc);
    // None of these characters starts a new block, so the two paragraphs stay two blocks.
    ASSERT_EQ(document->blockCount(), 2); // the stand-ins split nothing
    const int end = document->characterCount() - 1;
    // The paragraph break comes out as "\n", and every other character comes back as written.
    EXPECT_EQ(NoteClipboard::selectionText(*document, 0, end),
              QStringLiteral("a\rb\uFFFCc\uFDD0\nno-break\u00A0space\u2028line"));
    EXPECT_FALSE(NoteClipboard::selectionHasCard(*document, 0, end));
}

TEST(NoteClipboard, CanImportFilesAndImagesOnly)
{
    struct Case
    {
        const char *what;
        std::function<void(QMimeData &)> fill;
        bool importable;
    };
    // Any local file URL makes the data importable, even beside a web address, and so do PNG bytes
    // or image data. Web addresses alone, text (even a path), HTML and empty data are refused.
    const Case cases[] = {
        {"a local file", [](QMimeData &m) { m.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf"))}); }, true},
        {"a web address", [](QMimeData &m) { m.setUrls({QUrl(QStringLiteral("https://example.org/a.png"))}); }, false},
        {"a web address and a file",
         [](QMimeData &m) {
             m.setUrls({QUrl(QStringLiteral("https://example.org/")), QUrl::fromLocalFile(QStringLiteral("/tmp/b"))});
         },
         true},
        {"PNG bytes", [](QMimeData &m) { m.setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4)); }, true},
        {"an image", [](QMimeData &m) { m.setImageData(QImage(2, 2, QImage::Format_RGB32)); }, true},
        {"text", [](QMimeData &m) { m.setText(QStringLiteral("/tmp/a.pdf")); }, false},
        {"HTML", [](QMimeData &m) { m.setHtml(QStringLiteral("<img src=x>")); }, false},
        {"nothing", [](QMimeData &) {}, false},
    };
    for (const Case &c : cases) {
        QMimeData mime;
        c.fill(mime);
        EXPECT_EQ(NoteClipboard::canImport(&mime), c.importable) << c.what;
    }
    EXPECT_FALSE(NoteClipboard::canImport(nullptr));
}

TEST(NoteClipboard, PlainTextGoesInOneParagraphPerLineWithStandIns)
{
    const auto document = buildNote(QStringLiteral("前後"));
    QTextCursor cursor(document.get());
    cursor.setPosition(1);
    const QTextCharFormat format = NoteClipboard::textFormat(cursor.charFormat());
    // The four line breaks (\r\n, \r, U+2029 and \n) each start a paragraph, giving 5 blocks,
    // while U+2028 stays inside the last line.
    NoteClipboard::insertPlainText(cursor, QStringLiteral("x\r\ny\rz\u2029w\nv\uFFFC\uFDD1\u2028!"), format, Qt::gray);
    EXPECT_EQ(markdownOf(*document), QStringLiteral("前x\ny\nz\nw\nv\uFFFC\uFDD1\u2028!後"));
    EXPECT_EQ(document->blockCount(), 5);
    // The last block holds "v", the two special characters, U+2028 and "!" before "後", so the
    // caret ends 5 past that block's start.
    EXPECT_EQ(cursor.position(), document->lastBlock().position() + 5);
    // One undo step takes all of it back.
    document->undo();
    EXPECT_EQ(markdownOf(*document), QStringLiteral("前後"));
}

TEST(NoteClipboard, TextFormatDropsWhatOnlyCardsStandInsAndGlyphsCarry)
{
    const auto document = buildNote(QStringLiteral("| a |\n| --- |\n| 1 |\n"));
    const int position = cardPosition<TableModel>(*document);
    QTextCursor cursor(document.get());
    cursor.setPosition(position + 1);
    QTextCharFormat format = cursor.charFormat();
    // Raw-character, glyph and bold properties are added to a card's format; only bold may survive
    // textFormat.
    format.setProperty(NoteKeys::rawChar.property, QStringLiteral("\r"));
    format.setProperty(NoteKeys::glyph.property, true);
    format.setProperty(NoteKeys::bold.property, true);
    ASSERT_TRUE(CardFormat::cardOf(format));
    const QTextCharFormat text = NoteClipboard::textFormat(format);
    EXPECT_FALSE(CardFormat::cardOf(text));
    // Object type 0 means the result is no longer an object format.
    EXPECT_EQ(text.objectType(), 0);
    for (int property : {NoteKeys::cardRef.property, CardFormat::kCardSerial, NoteKeys::rawChar.property,
                         NoteKeys::glyph.property})
        EXPECT_FALSE(text.hasProperty(property)) << property;
    EXPECT_TRUE(text.boolProperty(NoteKeys::bold.property));
}

TEST(NoteClipboard, ACardStandsOnlyOnceAfterItsFragmentIsInsertedAgain)
{
    const auto document = buildNote(QStringLiteral("本文\n| a |\n| --- |\n| 1 |\n```\ncode\n```\n後"));
    const QList<BlockCardPtr> before = cardsOf(*document);
    ASSERT_EQ(before.size(), 2);
    QTextCursor selection(document.get());
    selection.setPosition(document->begin().next().position());
    selection.setPosition(document->lastBlock().position(), QTextCursor::KeepAnchor);
    const QTextDocumentFragment fragment = selection.selection();

    QTextCursor cursor(document.get());
    cursor.movePosition(QTextCursor::End);
    const int start = cursor.position();
    cursor.insertBlock();
    cursor.insertFragment(fragment);
    const int end = cursor.position();
    // The reinserted fragment holds the table and the code card, so 2 cards are given new objects.
    EXPECT_EQ(NoteClipboard::makeCardsUnique(*document, start, end, {}), 2);

    const QList<BlockCardPtr> after = cardsOf(*document);
    ASSERT_EQ(after.size(), 4);
    EXPECT_EQ(after[0], before[0]); // the originals stay where they were
    EXPECT_EQ(after[1], before[1]);
    for (int i = 2; i < 4; ++i) {
        EXPECT_NE(after[i], before[i - 2]);
        EXPECT_EQ(after[i]->model(), before[i - 2]->model());
        EXPECT_EQ(after[i]->source(), before[i - 2]->source());
        // Without a maker the copy still is a card of the original's kind.
        const auto &copy = *after[i];
        const auto &original = *before[i - 2];
        // The copy has the same dynamic type as its original even with an empty maker argument.
        EXPECT_EQ(typeid(copy), typeid(original));
    }
    // After the first pass every card is distinct, so a pass over the whole document replaces
    // none.
    EXPECT_EQ(NoteClipboard::makeCardsUnique(*document, 0, document->characterCount(), {}), 0);
}

TEST(NoteClipboard, CardsThatShareABlockGetABlockEach)
{
    const auto document = buildNote(QStringLiteral("前\n| a |\n| --- |\n| 1 |\n```\ncode\n```\n![p](file:///tmp/p.png)\n後"));
    const QList<BlockCardPtr> cards = cardsOf(*document);
    ASSERT_EQ(cards.size(), 3);
    // Join the three card blocks into one, as drops beside cards would leave them.
    QTextCursor cursor(document.get());
    for (int i = 0; i < 2; ++i) {
        // Deleting the separator at the end of block 1 joins the next card block onto it; doing it
        // twice puts all three cards in one block.
        cursor.setPosition(document->findBlockByNumber(1).position() + document->findBlockByNumber(1).length() - 1);
        cursor.deleteChar();
    }
    // The length is 4: three card characters plus the block terminator.
    ASSERT_EQ(document->findBlockByNumber(1).length(), 4);
    const int start = document->findBlockByNumber(1).position();
    // Putting three cards on lines of their own takes 2 new block breaks.
    EXPECT_EQ(NoteClipboard::separateCards(*document, start, start + 3), 2);
    // Separating moves the existing card objects and makes no new ones.
    EXPECT_EQ(cardsOf(*document), cards);
    const MdDoc doc = DocumentAdapter::read(*document);
    ASSERT_EQ(doc.paragraphs.size(), 5);
    EXPECT_EQ(doc.paragraphs[1].kind, BlockKind::table);
    EXPECT_EQ(doc.paragraphs[2].kind, BlockKind::code);
    EXPECT_EQ(doc.paragraphs[3].kind, BlockKind::image);
    EXPECT_EQ(markdownOf(*document),
              QStringLiteral("前\n| a |\n| --- |\n| 1 |\n```\ncode\n```\n![p](file:///tmp/p.png)\n後"));
    // Once each card has its own block, a second pass over the whole text inserts nothing.
    EXPECT_EQ(NoteClipboard::separateCards(*document, 0, document->characterCount() - 1), 0);
}
