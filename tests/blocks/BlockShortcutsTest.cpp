#include "BlockEditFixture.h"

#include "cards/CardFormat.h"
#include "markdown/AttributeKeys.h"

#include <QTextBlock>

using namespace EditorTestSupport;

using BlockShortcutsTest = BlockEditFixture;

// Typed into an empty plain note, key by key through the view.
TEST_F(BlockShortcutsTest, typedPrefixTable)
{
    const struct
    {
        QString typed;
        QString markdown;
        QString text; // the editor line
        int caret;
    } cases[] = {
        {QStringLiteral("# Title"), QStringLiteral("# Title"), QStringLiteral("Title"), 5},
        {QStringLiteral("## Sub"), QStringLiteral("## Sub"), QStringLiteral("Sub"), 3},
        {QStringLiteral("### Small"), QStringLiteral("### Small"), QStringLiteral("Small"), 5},
        {QStringLiteral("[ ] buy"), QStringLiteral("- [ ] buy"), QStringLiteral("\u2610\tbuy"), 5},
        {QStringLiteral("[] buy"), QStringLiteral("- [ ] buy"), QStringLiteral("\u2610\tbuy"), 5},
        {QStringLiteral("[x] done"), QStringLiteral("- [x] done"), QStringLiteral("\u2611\tdone"), 6},
        {QStringLiteral("- item"), QStringLiteral("- item"), QStringLiteral("\u2022\titem"), 6},
        {QStringLiteral("* item"), QStringLiteral("- item"), QStringLiteral("\u2022\titem"), 6},
        {QStringLiteral("> said"), QStringLiteral("> said"), QStringLiteral("said"), 4},
        // "- [ ] " typed key by key is a bullet at "- "; the rest is its text.
        {QStringLiteral("- [ ] x"), QStringLiteral("- [ ] x"), QStringLiteral("\u2022\t[ ] x"), 7},
    };
    for (const auto &c : cases) {
        openBlocks(QString());
        type(c.typed);
        EXPECT_EQ(text(), c.text) << c.typed.toStdString();
        EXPECT_EQ(caret(), c.caret) << c.typed.toStdString();
        EXPECT_EQ(markdown(), c.markdown) << c.typed.toStdString();
        host.reset();
    }
}

namespace {

// Every character's look, glyphs and all, as (text colour, point size, weight) per block.
QStringList looks(const QTextDocument &document)
{
    QStringList out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QString line;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            line += QStringLiteral("[%1 %2 %3 %4]")
                        .arg(fragment.text(), format.foreground().color().name())
                        .arg(format.fontPointSize())
                        .arg(format.fontWeight());
        }
        out << line;
    }
    return out;
}

} // namespace

// A list typed item by item looks as it does after a relaunch: the first item's text is
// not drawn in the grey of its glyph.
TEST_F(BlockShortcutsTest, aTypedListLooksAsTheReloadedOne)
{
    for (const QString &first : {QStringLiteral("- item"), QStringLiteral("[ ] a")}) {
        SCOPED_TRACE(first.toStdString());
        openBlocks(QString());
        type(first);
        key(Qt::Key_Return);
        type(QStringLiteral("item2"));
        const QStringList live = looks(*view->document());
        const QString saved = markdown();
        host.reset();
        openBlocks(saved);
        EXPECT_EQ(live, looks(*view->document()));
        host.reset();
    }

    // A caret put right after the glyph of a loaded item types in the item's text look too.
    openBlocks(QStringLiteral("- x\n- b"));
    placeCaret(2);
    type(QStringLiteral("a"));
    const auto charFormatAt = [this](int position) {
        QTextCursor cursor(view->document());
        cursor.setPosition(position + 1);
        return cursor.charFormat();
    };
    EXPECT_EQ(text(), QStringLiteral("\u2022\tax\n\u2022\tb"));
    EXPECT_EQ(charFormatAt(2).foreground().color(), charFormatAt(7).foreground().color());
    EXPECT_EQ(charFormatAt(2).foreground().color(), charFormatAt(3).foreground().color());
}

TEST_F(BlockShortcutsTest, prefixesThatStayText)
{
    const QString kept[] = {QStringLiteral("#### four"), QStringLiteral("1. one"), QStringLiteral("#no space"),
                            QStringLiteral("x - y")};
    for (const QString &typed : kept) {
        openBlocks(QString());
        type(typed);
        EXPECT_EQ(text(), typed) << typed.toStdString();
        EXPECT_FALSE(kindAt(0)) << typed.toStdString();
        EXPECT_EQ(headingAt(0), 0) << typed.toStdString();
        host.reset();
    }
}

TEST_F(BlockShortcutsTest, headingLineIsNotConvertedAgain)
{
    openBlocks(QStringLiteral("# Head"));
    placeCaret(0);
    type(QStringLiteral("- "));
    EXPECT_EQ(text(), QStringLiteral("- Head"));
    EXPECT_EQ(headingAt(0), 1);
    EXPECT_EQ(markdown(), QStringLiteral("# - Head"));
}

TEST_F(BlockShortcutsTest, headingShortcutTypesOnInHeadingLook)
{
    openBlocks(QString());
    type(QStringLiteral("# "));
    EXPECT_EQ(text(), QString());
    EXPECT_EQ(caret(), 0);
    EXPECT_EQ(headingAt(0), 1);
    EXPECT_EQ(view->currentCharFormat().fontPointSize(), NoteStyle(theme).pointSize(28));
    type(QStringLiteral("T"));
    EXPECT_EQ(markdown(), QStringLiteral("# T"));
}

TEST_F(BlockShortcutsTest, tickedBoxIsNotStruckUntilRebuilt)
{
    openBlocks(QString());
    type(QStringLiteral("[x] done"));
    const QTextBlock block = blockAt(0);
    QTextCursor cursor(view->document());
    cursor.setPosition(block.position() + 3);
    EXPECT_FALSE(cursor.charFormat().fontStrikeOut());
    // The next build from the Markdown shows it struck through.
    changeNoteFromOutside(markdown() + QStringLiteral("\n"));
    QTextCursor rebuilt(view->document());
    rebuilt.setPosition(3);
    EXPECT_TRUE(rebuilt.charFormat().fontStrikeOut());
}

TEST_F(BlockShortcutsTest, undoTakesBackTheConversionAndKeepsWhatWasTyped)
{
    openBlocks(QStringLiteral("a"));
    placeCaret(1);
    key(Qt::Key_Return);
    type(QStringLiteral(">"));
    type(QStringLiteral(" "));
    EXPECT_EQ(text(), QStringLiteral("a\n"));
    EXPECT_EQ(kindAt(2), BlockKind::quote);
    // Undo takes the conversion back and leaves what was typed; it is not converted again.
    coordinator->undo();
    EXPECT_EQ(text(), QStringLiteral("a\n> "));
    EXPECT_FALSE(kindAt(2));
    // Written with the guard that keeps it plain text on the next load (unguarded, "> "
    // read back as an empty line and the typed text was gone).
    EXPECT_EQ(markdown(), QStringLiteral("a\n\u200B> "));
}

TEST_F(BlockShortcutsTest, returnOnAnEmptyQuoteLineEndsTheQuote)
{
    openBlocks(QStringLiteral("> q"));
    placeCaret(1);
    key(Qt::Key_Return);
    EXPECT_EQ(kindAt(2), BlockKind::quote);
    key(Qt::Key_Return);
    EXPECT_EQ(text(), QStringLiteral("q\n"));
    EXPECT_EQ(caret(), 2);
    EXPECT_FALSE(kindAt(2));
    type(QStringLiteral("z"));
    EXPECT_EQ(markdown(), QStringLiteral("> q\nz"));
}

// Return at the end of the given line (its last character), key through the view.
TEST_F(BlockShortcutsTest, returnTable)
{
    const struct
    {
        QString note;
        QString text;     // the editor text after Return
        int caret;
        QString markdown; // after typing "z" at the caret
    } cases[] = {
        {QStringLiteral("- a"), QStringLiteral("\u2022\ta\n\u2022\t"), 6, QStringLiteral("- a\n- z")},
        {QStringLiteral("- "), QString(), 0, QStringLiteral("z")}, // an empty item ends the list
        {QStringLiteral("1. a\n2. b\n3. c"), QStringLiteral("1.\ta\n2.\tb\n3.\tc\n4.\t"), 18,
         QStringLiteral("1. a\n2. b\n3. c\n4. z")},
        {QStringLiteral("9223372036854775807. big"),
         QStringLiteral("9223372036854775807.\tbig\n2.\t"), 28,
         QStringLiteral("1. big\n2. z")},
        {QStringLiteral("- [x] done"), QStringLiteral("\u2611\tdone\n\u2610\t"), 9,
         QStringLiteral("- [x] done\n- [ ] z")},
        {QStringLiteral("- [ ] open"), QStringLiteral("\u2610\topen\n\u2610\t"), 9,
         QStringLiteral("- [ ] open\n- [ ] z")},
        {QStringLiteral("> q"), QStringLiteral("q\n"), 2, QStringLiteral("> q\n> z")},
        {QStringLiteral("# H"), QStringLiteral("H\n"), 2, QStringLiteral("# H\nz")},
        {QStringLiteral("plain"), QStringLiteral("plain\n"), 6, QStringLiteral("plain\nz")},
    };
    for (const auto &c : cases) {
        openBlocks(c.note);
        placeCaret(int(text().size()));
        key(Qt::Key_Return);
        EXPECT_EQ(text(), c.text) << c.note.toStdString();
        EXPECT_EQ(caret(), c.caret) << c.note.toStdString();
        type(QStringLiteral("z"));
        EXPECT_EQ(markdown(), c.markdown) << c.note.toStdString();
        host.reset();
    }
}

TEST_F(BlockShortcutsTest, returnOnAnUnreadableNumberGivesTwo)
{
    openBlocks(QStringLiteral("5. a"));
    // The number as the user edited it inside the marker.
    coordinator->setReformatting(true);
    QTextCursor cursor(view->document());
    cursor.setPosition(0);
    cursor.setPosition(1, QTextCursor::KeepAnchor);
    cursor.insertText(QStringLiteral("x"), cursor.charFormat());
    coordinator->setReformatting(false);
    ASSERT_EQ(text(), QStringLiteral("x.\ta"));
    placeCaret(4);
    key(Qt::Key_Return);
    EXPECT_EQ(blockAt(5).text(), QStringLiteral("2.\t"));
}

TEST_F(BlockShortcutsTest, returnInTheMiddleMovesTheRestIntoTheNewItem)
{
    openBlocks(QStringLiteral("1. abcd\n2. next"));
    placeCaret(5); // after "ab"
    key(Qt::Key_Return);
    EXPECT_EQ(text(), QStringLiteral("1.\tab\n2.\tcd\n2.\tnext"));
    // The writer numbers a run of items in order.
    EXPECT_EQ(markdown(), QStringLiteral("1. ab\n2. cd\n3. next"));
}

TEST_F(BlockShortcutsTest, shiftReturnTakesTheSameRoute)
{
    openBlocks(QStringLiteral("- a"));
    placeCaret(3);
    key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(text(), QStringLiteral("\u2022\ta\n\u2022\t"));
}

TEST_F(BlockShortcutsTest, continuationIsOneUndoStepAndStampedInJournalMode)
{
    openBlocks(QStringLiteral("- a"), true);
    const int before = undoSteps();
    placeCaret(int(text().size()));
    key(Qt::Key_Return);
    EXPECT_TRUE(coordinator->hasPendingLocalEdits());
    EXPECT_TRUE(debouncer->isActive());
    const QTextBlock added = view->document()->lastBlock();
    EXPECT_TRUE(added.blockFormat().hasProperty(NoteKeys::noteDate.property));
    EXPECT_TRUE(added.blockFormat().hasProperty(NoteKeys::noteSectionId.property));
    coordinator->undo();
    EXPECT_EQ(undoSteps(), before);
    EXPECT_EQ(text(), QStringLiteral("\u2022\ta"));
}

TEST_F(BlockShortcutsTest, toggleTodoFlipsAndFlipsBack)
{
    openBlocks(QStringLiteral("intro\n- [ ] buy **milk**"));
    const int line = 6;
    ASSERT_TRUE(view->onToggleTodo); // the view's box click reaches it
    view->onToggleTodo(line);
    EXPECT_EQ(markdown(), QStringLiteral("intro\n- [x] buy **milk**"));
    EXPECT_EQ(kindAt(line), BlockKind::checkboxChecked);
    QTextCursor cursor(view->document());
    cursor.setPosition(line + 4);
    EXPECT_TRUE(cursor.charFormat().fontStrikeOut()); // shown through the reader
    view->onToggleTodo(line + 3);
    EXPECT_EQ(markdown(), QStringLiteral("intro\n- [ ] buy **milk**"));
    EXPECT_EQ(kindAt(line), BlockKind::checkbox);

    // Each flip is one undo step.
    coordinator->undo();
    EXPECT_EQ(markdown(), QStringLiteral("intro\n- [x] buy **milk**"));
}

TEST_F(BlockShortcutsTest, toggleTodoLeavesOtherLinesAlone)
{
    openBlocks(QStringLiteral("- a\n- [X] upper\nplain"));
    const int steps = undoSteps();
    blocks->toggleTodo(0);   // a bullet
    blocks->toggleTodo(4);   // "- [X]" is a box the flip does not take
    blocks->toggleTodo(100); // outside the text
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_FALSE(coordinator->hasPendingLocalEdits());
}

TEST_F(BlockShortcutsTest, toggleTodoKeepsTheJournalDateAndId)
{
    openBlocks(QStringLiteral("- [ ] task"), true);
    // Give the line a date and id as the journal would.
    placeCaret(int(text().size()));
    type(QStringLiteral("s"));
    pause();
    const QTextBlockFormat before = blockAt(0).blockFormat();
    ASSERT_TRUE(before.hasProperty(NoteKeys::noteDate.property));
    ASSERT_TRUE(before.hasProperty(NoteKeys::noteSectionId.property));
    clock.advanceMs(86400000);
    blocks->toggleTodo(0);
    const QTextBlockFormat after = blockAt(0).blockFormat();
    EXPECT_EQ(kindAt(0), BlockKind::checkboxChecked);
    EXPECT_EQ(after.property(NoteKeys::noteDate.property), before.property(NoteKeys::noteDate.property));
    EXPECT_EQ(after.property(NoteKeys::noteSectionId.property), before.property(NoteKeys::noteSectionId.property));
}

TEST_F(BlockShortcutsTest, clickOnTheBoxGlyphFlipsIt)
{
    openBlocks(QStringLiteral("intro\n- [ ] call"));
    const QTextBlock box = blockAt(6);
    const QRectF rect = view->document()->documentLayout()->blockBoundingRect(box);
    const QTextLine line = box.layout()->lineAt(0);
    const QPointF glyph(rect.left() + line.cursorToX(0) + 2,
                        rect.top() + line.y() + line.height() / 2);
    ASSERT_TRUE(view->toggleTodoIfGlyphClicked(glyph));
    EXPECT_EQ(markdown(), QStringLiteral("intro\n- [x] call"));
}

TEST_F(BlockShortcutsTest, aConvertedJournalLineKeepsItsDateAndId)
{
    openBlocks(QStringLiteral("abc"), true);
    placeCaret(3);
    type(QStringLiteral("!"));
    pause();
    const QTextBlockFormat before = blockAt(0).blockFormat();
    ASSERT_TRUE(before.hasProperty(NoteKeys::noteSectionId.property));
    clock.advanceMs(86400000);
    placeCaret(0);
    type(QStringLiteral("# "));
    EXPECT_EQ(headingAt(0), 1);
    const QTextBlockFormat after = blockAt(0).blockFormat();
    EXPECT_EQ(after.property(NoteKeys::noteDate.property), before.property(NoteKeys::noteDate.property));
    EXPECT_EQ(after.property(NoteKeys::noteSectionId.property), before.property(NoteKeys::noteSectionId.property));
    EXPECT_TRUE(markdown().endsWith(QStringLiteral("\n# abc!")));
}

// The caret can stand in front of a list item's glyph (Home, a click left of it): what is
// typed there is kept, and the glyph is not written into the note as text.
TEST_F(BlockShortcutsTest, typingInFrontOfAGlyphKeepsTheTextAndNotTheGlyph)
{
    const struct
    {
        QString note;
        QString markdown;
    } cases[] = {
        {"- [ ] task", "- [ ] atask"},
        {"- [x] done", "- [x] adone"},
        {"- item", "- aitem"},
        {"1. one", "1. aone"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.note.toStdString());
        openBlocks(c.note);
        placeCaret(0);
        type(QStringLiteral("a"));
        EXPECT_EQ(markdown(), c.markdown);
    }
}
