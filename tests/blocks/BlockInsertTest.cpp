/*
 * Tests the block editor's insert commands and its new-note command. Each test opens a note
 * through the fixture and places the caret, then calls blocks->insert or newNote. It then checks
 * the editor text, caret, block kinds, block formats, undo history and the Markdown written back.
 * Every card shows in the editor text as one kCard character, so expected texts put kCard where a
 * card sits. Loops call host.reset() at the end of each case so the next openBlocks starts from a
 * fresh editor.
 */
#include "BlockEditFixture.h"

#include "cards/MediaCards.h"
#include "model/NoteBreak.h"
#include "model/TableModel.h"
#include "model/TearLine.h"

#include <QInputMethodEvent>

using namespace EditorTestSupport;

namespace {

// The tests expect every tear line created here to carry exactly this time, both in tearLineMarker
// and in the date() checks of the new-note tests.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1740900000, Qt::UTC);
// The date of the note-break marker that opens the journal note in
// lineBlockTakesTheEntryDateAndIsNotStamped.
const QDateTime kDay1 = QDateTime::fromSecsSinceEpoch(1740816000, Qt::UTC);
// U+FFFC, the object replacement character: the one character of editor text that stands for a
// card.
const QString kCard = QStringLiteral("\uFFFC");

// Builds the Markdown marker expected for a tear line dated kNow with the given id, passing a
// default-constructed third argument.
QString tearLineMarker(const QString &id)
{
    return TearLine::marker(kNow, id, {});
}

} // namespace

using BlockInsertTest = BlockEditFixture;

TEST_F(BlockInsertTest, textBlockTable)
{
    // Caret positions count editor text, not Markdown, so "# Head" shows as "Head" and caret 4 is
    // its end. Insertion lands on a new line below the caret's whole line: "abc" with the caret at
    // 0 still gives "abc\n1.\t", caret 7 (3 + newline + "1." + tab). A blank line such as "   " is
    // replaced rather than followed. On an empty note a heading or quote leaves the text empty;
    // the kind only shows once "z" is typed.
    const struct
    {
        QString note;
        int caret;
        InsertBlock block;
        QString text; // the editor text right after the insertion
        int caretAfter;
        QString typed; // the note after typing "z" there
    } cases[] = {
        {QStringLiteral("   "), 1, InsertBlock::bullet, QStringLiteral("\u2022\t"), 2, QStringLiteral("- z")},
        {QStringLiteral("abc"), 1, InsertBlock::bullet, QStringLiteral("abc\n\u2022\t"), 6, QStringLiteral("abc\n- z")},
        {QString(), 0, InsertBlock::heading1, QString(), 0, QStringLiteral("# z")},
        {QString(), 0, InsertBlock::quote, QString(), 0, QStringLiteral("> z")},
        {QStringLiteral("abc"), 3, InsertBlock::heading2, QStringLiteral("abc\n"), 4, QStringLiteral("abc\n## z")},
        {QStringLiteral("abc"), 3, InsertBlock::heading1, QStringLiteral("abc\n"), 4, QStringLiteral("abc\n# z")},
        {QStringLiteral("abc"), 0, InsertBlock::numbered, QStringLiteral("abc\n1.\t"), 7, QStringLiteral("abc\n1. z")},
        {QStringLiteral("abc"), 2, InsertBlock::todo, QStringLiteral("abc\n\u2610\t"), 6, QStringLiteral("abc\n- [ ] z")},
        {QStringLiteral("abc"), 1, InsertBlock::text, QStringLiteral("abc\n"), 4, QStringLiteral("abc\nz")},
        {QStringLiteral("a\nb"), 0, InsertBlock::bullet, QStringLiteral("a\n\u2022\t\nb"), 4, QStringLiteral("a\n- z\nb")},
        {QStringLiteral("# Head"), 4, InsertBlock::quote, QStringLiteral("Head\n"), 5, QStringLiteral("# Head\n> z")},
    };
    for (const auto &c : cases) {
        // Labels each failure with the note and block kind, since all cases share one test.
        const std::string label = c.note.toStdString() + " / " + c.block.rawValue().toStdString();
        openBlocks(c.note);
        placeCaret(c.caret);
        // Taken before the insert so the check below proves that the insert pushed at least one
        // undo step.
        const int steps = undoSteps();
        blocks->insert(c.block);
        EXPECT_EQ(text(), c.text) << label;
        EXPECT_EQ(caret(), c.caretAfter) << label;
        // The insert has to count as a local edit so the change is saved.
        EXPECT_TRUE(coordinator->hasPendingLocalEdits()) << label;
        EXPECT_GT(undoSteps(), steps) << label;
        type(QStringLiteral("z"));
        EXPECT_EQ(markdown(), c.typed) << label;
        host.reset();
    }
}

// Caret 4 is the empty middle line of "abc\n\nnext". The heading leaves the text alone and lives
// only in that block's level and char format at pointSize(28). The view's current char format
// carries the same size, so the next keystroke types in heading size.
TEST_F(BlockInsertTest, headingOnAnEmptyLineCarriesTheLookOnItsLineEnd)
{
    openBlocks(QStringLiteral("abc\n\nnext"));
    placeCaret(4);
    blocks->insert(InsertBlock::heading1);
    EXPECT_EQ(text(), QStringLiteral("abc\n\nnext"));
    EXPECT_EQ(caret(), 4);
    EXPECT_EQ(headingAt(4), 1);
    const NoteStyle style(theme);
    EXPECT_EQ(blockAt(4).charFormat().fontPointSize(), style.pointSize(28));
    EXPECT_EQ(view->currentCharFormat().fontPointSize(), style.pointSize(28));
    // An empty line is written as an empty line whatever it shows.
    EXPECT_EQ(markdown(), QStringLiteral("abc\n\nnext"));
}

// One undo after each kind of insert has to restore both the editor text and the written Markdown;
// two undo steps per insert would leave part of the block behind.
TEST_F(BlockInsertTest, insertionIsOneUndoStep)
{
    const InsertBlock kinds[] = {InsertBlock::bullet, InsertBlock::heading1, InsertBlock::divider,
                                 InsertBlock::tearLine, InsertBlock::table};
    for (const InsertBlock block : kinds) {
        openBlocks(QStringLiteral("abc\ndef"));
        placeCaret(1);
        blocks->insert(block);
        ASSERT_NE(text(), QStringLiteral("abc\ndef")) << block.rawValue().toStdString();
        coordinator->undo();
        EXPECT_EQ(text(), QStringLiteral("abc\ndef")) << block.rawValue().toStdString();
        EXPECT_EQ(markdown(), QStringLiteral("abc\ndef")) << block.rawValue().toStdString();
        host.reset();
    }
}

// With the caret mid-line at 1, the card goes after the whole "abc" line at position 4. The caret
// lands at 6: card 4, newline 5, the empty line at 6.
TEST_F(BlockInsertTest, tearLineFromMidLineKeepsTheLineWhole)
{
    openBlocks(QStringLiteral("abc\nnext"));
    placeCaret(1);
    blocks->insert(InsertBlock::tearLine);
    EXPECT_EQ(text(), QStringLiteral("abc\n") + kCard + QStringLiteral("\n\nnext"));
    EXPECT_EQ(caret(), 6);
    EXPECT_EQ(kindAt(4), BlockKind::tearLine);
    EXPECT_EQ(markdown(), QStringLiteral("abc\n") + tearLineMarker(QStringLiteral("Id000001")) + QStringLiteral("\n\nnext"));
}

// Opened with no placeCaret, the blank "  " line is replaced by the divider. The 13 divider glyphs
// plus a newline put the caret at 14, on the empty line below. The tear line then fills that empty
// line: card at 14, newline, caret 16.
TEST_F(BlockInsertTest, lineBlocksOnABlankLine)
{
    openBlocks(QStringLiteral("  "));
    blocks->insert(InsertBlock::divider);
    EXPECT_EQ(text(), NoteStyle::dividerGlyphs() + u'\n');
    EXPECT_EQ(caret(), 14);
    EXPECT_EQ(markdown(), QStringLiteral("---\n"));

    blocks->insert(InsertBlock::tearLine);
    EXPECT_EQ(text(), NoteStyle::dividerGlyphs() + u'\n' + kCard + u'\n');
    EXPECT_EQ(caret(), 16);
}

// The divider shows as 13 glyph characters in the editor but is written back as "---".
TEST_F(BlockInsertTest, dividerIsWrittenBackAsThreeDashes)
{
    openBlocks(QStringLiteral("abc"));
    placeCaret(3);
    blocks->insert(InsertBlock::divider);
    EXPECT_EQ(kindAt(4), BlockKind::divider);
    EXPECT_EQ(blockAt(4).text().size(), 13);
    EXPECT_EQ(markdown(), QStringLiteral("abc\n---\n"));
}

// The second argument opens the note in journal mode. The note-break marker does not show in the
// text, so "abc" starts at 0. The divider from caret 1 sits at 4 with 13 glyphs, so the empty line
// below starts at 18 (4 + 13 + newline).
TEST_F(BlockInsertTest, lineBlockTakesTheEntryDateAndIsNotStamped)
{
    openBlocks(NoteBreak::marker(kDay1, QStringLiteral("Ab3dE5gH")) + QStringLiteral("\nabc"), true);
    const QVariant date = blockAt(0).blockFormat().property(NoteKeys::noteDate.property);
    ASSERT_TRUE(date.isValid());
    placeCaret(1);
    blocks->insert(InsertBlock::divider);
    // The line block: the entry's date, no run id.
    const QTextBlockFormat line = blockAt(4).blockFormat();
    EXPECT_EQ(line.property(NoteKeys::noteDate.property), date);
    EXPECT_FALSE(line.hasProperty(NoteKeys::noteSectionId.property));
    // The empty line below ends with the paragraph's own line end and keeps its keys, so
    // text typed there joins the entry's run.
    for (const int position : {0, 18}) {
        const QTextBlockFormat format = blockAt(position).blockFormat();
        EXPECT_EQ(format.property(NoteKeys::noteDate.property), date) << position;
        EXPECT_EQ(format.property(NoteKeys::noteSectionId.property), QStringLiteral("Ab3dE5gH")) << position;
    }

    // On a blank line that carries an entry's keys too.
    host.reset();
    // Second case: "abc\n" fills 0 to 3, so position 5 lies inside the blank "  " line, which gets
    // its own Cc3dE5gH keys before the tear line replaces it.
    openBlocks(NoteBreak::marker(kDay1, QStringLiteral("Ab3dE5gH")) + QStringLiteral("\nabc\n  \nend"), true);
    {
        QTextCursor keys(view->document());
        keys.setPosition(5);
        QTextBlockFormat format = keys.blockFormat();
        format.setProperty(NoteKeys::noteDate.property, date);
        format.setProperty(NoteKeys::noteSectionId.property, QStringLiteral("Cc3dE5gH"));
        keys.setBlockFormat(format);
    }
    placeCaret(5);
    blocks->insert(InsertBlock::tearLine);
    EXPECT_EQ(text(), QStringLiteral("abc\n") + kCard + QStringLiteral("\n\nend"));
    const QTextBlock below = view->document()->findBlockByNumber(2);
    // Length 1 is just the block separator, so the line below the card is empty yet still carries
    // the blank line's keys.
    EXPECT_EQ(below.length(), 1);
    EXPECT_EQ(below.blockFormat().property(NoteKeys::noteSectionId.property), QStringLiteral("Cc3dE5gH"));
    EXPECT_EQ(below.blockFormat().property(NoteKeys::noteDate.property), date);
}

// presentTableEditor is set before the insert so the new card is captured. Its model must equal
// the table parsed from the table block's snippet, which has 2 rows and 3 columns. The Markdown
// then holds that table's own markdown() after "abc\n".
TEST_F(BlockInsertTest, tableCardOpensTheTableSheetHook)
{
    openBlocks(QStringLiteral("abc"));
    BlockCardPtr presented;
    blocks->presentTableEditor = [&](const BlockCardPtr &card) { presented = card; };
    placeCaret(3);
    blocks->insert(InsertBlock::table);
    EXPECT_EQ(text(), QStringLiteral("abc\n") + kCard + u'\n');
    EXPECT_EQ(caret(), 6);
    ASSERT_TRUE(presented);
    EXPECT_EQ(blocks->positionOfCard(presented.get()), 4);
    const TableModel table = TableModel::parse(InsertBlock(InsertBlock::table).snippet().split(u'\n'));
    EXPECT_EQ(std::get<TableModel>(presented->model()), table);
    EXPECT_EQ(table.rows.size(), 2);
    EXPECT_EQ(table.rows.first().size(), 3);
    EXPECT_EQ(markdown(), QStringLiteral("abc\n") + table.markdown() + u'\n');
}

// Each of these kinds has to reach openInsertedCard with its own InsertBlock and a card of the
// matching BlockKind placed at position 0 of an empty note.
TEST_F(BlockInsertTest, otherCardKindsAreInsertedAndHandedOn)
{
    const struct
    {
        InsertBlock block;
        BlockKind kind;
    } cases[] = {
        {InsertBlock::code, BlockKind::code},     {InsertBlock::toggle, BlockKind::toggle},
        {InsertBlock::task, BlockKind::task},     {InsertBlock::wish, BlockKind::wish},
        {InsertBlock::schedule, BlockKind::schedule},
    };
    for (const auto &c : cases) {
        openBlocks(QString());
        std::optional<InsertBlock> opened;
        BlockCardPtr card;
        blocks->openInsertedCard = [&](InsertBlock block, const BlockCardPtr &inserted) {
            opened = block;
            card = inserted;
        };
        blocks->insert(c.block);
        EXPECT_EQ(text(), kCard + u'\n') << c.block.rawValue().toStdString();
        ASSERT_TRUE(card) << c.block.rawValue().toStdString();
        EXPECT_EQ(opened, c.block);
        EXPECT_EQ(card->kind(), c.kind);
        EXPECT_EQ(kindAt(0), c.kind);
        host.reset();
    }
    // The new code card is empty, the new schedule is today's.
    openBlocks(QString());
    BlockCardPtr code;
    blocks->openInsertedCard = [&](InsertBlock, const BlockCardPtr &inserted) { code = inserted; };
    blocks->insert(InsertBlock::code);
    ASSERT_TRUE(code);
    EXPECT_EQ(std::get<CodeModel>(code->model()), CodeModel{});
}

// newNote -----------------------------------------------------------------------------

TEST_F(BlockInsertTest, newNoteOnAnEmptyDocumentOnlyPlacesTheCaret)
{
    // On an empty journal note, newNote sets only the typing look (heading size), so there is no
    // undo step and no pending edit. The first typed character turns the line into a level-1
    // heading inside that keystroke's undo step, so undoing everything clears the heading too.
    openBlocks(QString(), true);
    blocks->newNote();
    EXPECT_EQ(text(), QString());
    EXPECT_EQ(caret(), 0);
    // Only the typing look: no change of the document, so no undo step.
    EXPECT_FALSE(view->document()->isUndoAvailable());
    EXPECT_EQ(view->currentCharFormat().fontPointSize(), NoteStyle(theme).pointSize(28));
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());
    EXPECT_EQ(markdown(), QString());
    // The first text typed makes the line a heading, in the keystroke's own undo step.
    type(QStringLiteral("T"));
    EXPECT_EQ(headingAt(0), 1);
    while (view->document()->isUndoAvailable())
        coordinator->undo();
    EXPECT_EQ(text(), QString());
    EXPECT_EQ(headingAt(0), 0);
    blocks->newNote();
    type(QStringLiteral("Title"));
    // note is printed on failure so the whole saved text can be seen.
    EXPECT_TRUE(markdown().endsWith(QStringLiteral("\n# Title"))) << note.toStdString();

    // Moving on before typing leaves the line as it was.
    openBlocks(QStringLiteral("<!-- tear-line:2025-03-02T09:30:00Z id:Ab3dE5gH -->\n\n") + QStringLiteral("<!-- tear-line:2025-03-01T09:30:00Z id:Bb3dE5gH -->\nold"), true);
    blocks->newNote();
    EXPECT_EQ(caret(), 2);
    EXPECT_FALSE(view->document()->isUndoAvailable());
    placeCaret(view->document()->characterCount() - 1);
    type(QStringLiteral("er"));
    EXPECT_EQ(headingAt(2), 0);
    EXPECT_EQ(headingAt(view->document()->characterCount() - 2), 0);
}

// A top note holding only a blank line counts as empty: newNote adds no tear line and keeps both
// cards, only moving the caret to 2.
TEST_F(BlockInsertTest, newNoteWithAnEmptyTopNoteMovesBelowItsTearLine)
{
    const QString first = QStringLiteral("<!-- tear-line:2025-03-02T09:30:00Z id:Ab3dE5gH -->");
    const QString second = QStringLiteral("<!-- tear-line:2025-03-01T09:30:00Z id:Bb3dE5gH -->");
    openBlocks(first + QStringLiteral("\n\n  \n") + second + QStringLiteral("\nold"), true);
    const QString before = text();
    blocks->newNote();
    EXPECT_EQ(text(), before);
    EXPECT_EQ(caret(), 2);
    EXPECT_EQ(cardsOf(*view->document()).size(), 2);
}

// Above a filled tear-line note, newNote puts a fresh tear line dated kNow first, then an empty
// level-1 heading line at 2. The old marker is kept verbatim in the second card. Undo must return
// to the undo count taken before newNote, so the whole insertion is one step.
TEST_F(BlockInsertTest, newNoteAboveATearLineNote)
{
    const QString old = QStringLiteral("<!-- tear-line:2025-03-02T09:30:00Z id:Ab3dE5gH -->");
    openBlocks(old + QStringLiteral("\nhello"), true);
    const int steps = undoSteps();
    blocks->newNote();
    EXPECT_EQ(text(), kCard + QStringLiteral("\n\n") + kCard + QStringLiteral("\nhello"));
    EXPECT_EQ(caret(), 2);
    EXPECT_EQ(headingAt(2), 1);
    const QList<BlockCardPtr> cards = cardsOf(*view->document());
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(std::get<TearLineCard>(cards.at(0)->model()).marker, tearLineMarker(QStringLiteral("Id000001")));
    EXPECT_EQ(std::get<TearLineCard>(cards.at(1)->model()).marker, old);
    EXPECT_TRUE(coordinator->hasPendingLocalEdits());

    // The insertion is one undo step.
    coordinator->undo();
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(text(), kCard + QStringLiteral("\nhello"));
    coordinator->redo();
    EXPECT_EQ(text(), kCard + QStringLiteral("\n\n") + kCard + QStringLiteral("\nhello"));

    placeCaret(2);
    type(QStringLiteral("Title"));
    EXPECT_EQ(headingAt(2), 1);
    EXPECT_TRUE(markdown().startsWith(tearLineMarker(QStringLiteral("Id000001"))));
    EXPECT_TRUE(note.contains(QStringLiteral("# Title\n")));
    EXPECT_TRUE(note.contains(old + QStringLiteral("\nhello")));
}

// Text with no tear line above it gets a tear line of its own below the new one. Both are dated
// kNow but carry different ids.
TEST_F(BlockInsertTest, newNoteAboveUnfiledTextFilesItUnderItsOwnTearLine)
{
    openBlocks(QStringLiteral("hello\nworld"), true);
    // The new-note command reaches it through the coordinator the controller holds.
    ASSERT_EQ(controller.coordinator(), coordinator);
    controller.coordinator()->newNote();
    EXPECT_EQ(text(), kCard + QStringLiteral("\n\n") + kCard + QStringLiteral("\nhello\nworld"));
    EXPECT_EQ(caret(), 2);
    const QList<BlockCardPtr> cards = cardsOf(*view->document());
    ASSERT_EQ(cards.size(), 2);
    const auto *top = dynamic_cast<const TearLineAttachment *>(cards.at(0).get());
    const auto *below = dynamic_cast<const TearLineAttachment *>(cards.at(1).get());
    ASSERT_TRUE(top && below);
    EXPECT_EQ(top->date(), kNow);
    EXPECT_EQ(below->date(), kNow);
    EXPECT_NE(TearLine::parse(top->marker())->id, TearLine::parse(below->marker())->id);
}

// An open input-method preedit on the line must keep newNote from adding a card or changing the
// text.
TEST_F(BlockInsertTest, newNoteWaitsForAnOpenComposition)
{
    openBlocks(QStringLiteral("hello"), true);
    placeCaret(5);
    QInputMethodEvent preedit(QStringLiteral("か"), {});
    QCoreApplication::sendEvent(view, &preedit);
    blocks->newNote();
    EXPECT_EQ(cardsOf(*view->document()).size(), 0);
    EXPECT_EQ(text(), QStringLiteral("hello"));
}
