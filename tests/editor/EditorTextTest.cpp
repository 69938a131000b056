/*
 * Exercises EditorText's helpers and the document edits it makes: caret restoration after a text
 * swap, the block-key rule after Return, the reload decision, raw text extraction, date stamping,
 * tear-line ranges and undo step naming. The journal tests load a note through JournalStorage and
 * build a QTextDocument with the shared test support. Two small helpers then read each block's
 * note date and section id back from its block format properties. Stamping is checked against the
 * undo stack, so its writes must land in the same step as the edit that made the paragraph.
 */
#include "EditorTestSupport.h"

#include "editor/EditorCoordinator.h"
#include "editor/EditorText.h"
#include "editor/UndoNames.h"
#include "markdown/AttributeKeys.h"
#include "markdown/JournalStorage.h"
#include "model/NoteBreak.h"

#include <QTextCursor>

#include <gtest/gtest.h>

using namespace EditorTestSupport;

namespace {

// Two fixed UTC instants: kDay1 is the date written into the note marker, and kNow is the time a
// stamp writes, so a fresh stamp can be told apart from an old date.
const QDateTime kDay1 = QDateTime::fromSecsSinceEpoch(1740816000, Qt::UTC);
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1740900000, Qt::UTC);

// Loading through JournalStorage gives every paragraph under a marker that marker's date and id as
// block properties; buildDoc also sets the test margins and empties the undo stack.
std::unique_ptr<QTextDocument> journalDocument(const QString &note)
{
    auto document = buildDoc(JournalStorage::load(note));
    document->documentLayout(); // change signals need a layout
    return document;
}

// The date is stored as a double of milliseconds since the epoch; a block without the property
// counts as undated.
std::optional<QDateTime> dateOf(const QTextBlock &block)
{
    const QTextBlockFormat format = block.blockFormat();
    if (!format.hasProperty(NoteKeys::noteDate.property))
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(format.doubleProperty(NoteKeys::noteDate.property)), Qt::UTC);
}

QString idOf(const QTextBlock &block)
{
    return block.blockFormat().stringProperty(NoteKeys::noteSectionId.property);
}

} // namespace

TEST(EditorTextTest, restoredCaretLocation)
{
    // The two emoji differ only in their low surrogate, so the common head ends inside the pair,
    // and the caret must not be placed between its halves.
    const QString emojiA = QStringLiteral("x\U0001F600y");
    const QString emojiB = QStringLiteral("x\U0001F601y");
    struct Case
    {
        const char *name;
        QString oldText;
        QString newText;
        int oldCaret;
        int expected;
    };
    // Worked case: "abXXXXef" to "abYef" shares the head "ab" and the tail "ef", so the changed
    // span is old 2..6 and new 2..3, and caret 5 is clamped to 3. In the tail case caret 4 is 2
    // from the end of a 10-character text, which gives 8.
    const Case cases[] = {
        {"caret in the unchanged head keeps its index", "abcdef", "abcXYZ", 2, 2},
        {"caret in the unchanged tail keeps its distance from the end", "abcdef", "XYZWabcdef", 4, 8},
        {"caret in the changed middle goes at most to its new end", "abXXXXef", "abYef", 5, 3},
        {"caret in the middle before the new end stays", "abXXXXef", "abYYYYYYYef", 3, 3},
        {"caret right after a swapped emoji stays after the new one", emojiA, emojiB, 3, 3},
        {"a caret that would split a pair goes to the pair's start", "xaby", QStringLiteral("x\U0001F600y"), 2, 1},
        {"a negative caret is clamped", "abc", "abd", -4, 0},
        {"a caret past the end is clamped", "abc", "abc", 40, 3},
        {"empty old text", "", "hello", 0, 0},
        {"empty new text", "hello", "", 3, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(EditorText::restoredCaretLocation(c.oldText, c.newText, c.oldCaret), c.expected) << c.name;
    }
}

TEST(EditorTextTest, splitRuleAfterReturn)
{
    using K = EditorText::SplitKeys;
    struct Case
    {
        const char *name;
        qsizetype offset;
        qsizetype length;
        bool wasLast;
        EditorText::SplitRule expected;
    };
    // Keys are given as (upper half, lower half). At offset 0 the upper block becomes plain. At
    // the end the lower block drops its structure, or becomes fully plain if the paragraph was
    // last. An empty paragraph counts as being at the start, and counts as both ends when it is
    // last.
    const Case cases[] = {
        {"inside the paragraph both halves keep the keys", 2, 5, false, {K::keep, K::keep}},
        {"inside the last paragraph too", 2, 5, true, {K::keep, K::keep}},
        {"at the start the new line above is plain", 0, 5, false, {K::base, K::keep}},
        {"at the start of the last paragraph", 0, 5, true, {K::base, K::keep}},
        {"at the end the new line below loses its structure", 5, 5, false, {K::keep, K::resetStructure}},
        {"at the end of the last paragraph the new line is plain", 5, 5, true, {K::keep, K::base}},
        {"an empty paragraph", 0, 0, false, {K::base, K::keep}},
        {"the empty last paragraph", 0, 0, true, {K::base, K::base}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EditorText::splitRule(c.offset, c.length, c.wasLast), c.expected) << c.name;
}

TEST(EditorTextTest, reloadOnlyForDifferentContentWithoutPendingEdits)
{
    struct Case
    {
        const char *content;
        const char *lastSaved;
        bool pending;
        bool reload;
    };
    // A reload happens only when the content differs from the last save and no edits are pending;
    // pending edits win even over a changed file.
    const Case cases[] = {
        {"a", "a", false, false},
        {"a", "a", true, false},
        {"b", "a", false, true},
        {"b", "a", true, false},
        {"", "a", false, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(EditorCoordinator::shouldReload(QString::fromUtf8(c.content), QString::fromUtf8(c.lastSaved),
                                                  c.pending),
                  c.reload)
            << c.content << " / " << c.lastSaved << " / " << c.pending;
    }
}

TEST(EditorTextTest, rawTextKeepsSpecialSpacesAndSeparators)
{
    // U+00A0 must come back unchanged rather than as a plain space, and the block break must come
    // back as "\n".
    auto document = buildNote(QStringLiteral("a\u00A0b\nc"));
    EXPECT_EQ(EditorText::rawText(*document), QStringLiteral("a\u00A0b\nc"));
}

TEST(EditorTextTest, stampDatesOnlyTheTouchedParagraphsJoinedToTheLastStep)
{
    // A single marker dates all three paragraphs; a new paragraph is then put above "first" inside
    // one edit block.
    const QString note = NoteBreak::marker(kDay1, QStringLiteral("Run00001")) + QStringLiteral("\nfirst\nsecond\nthird");
    auto document = journalDocument(note);
    // An undated paragraph put at the top in one step.
    QTextCursor cursor(document.get());
    cursor.beginEditBlock();
    cursor.insertText(QStringLiteral("new"));
    cursor.insertBlock();
    cursor.setPosition(0);
    // After the split, the "new" block still holds first's date and id, so clearing its block
    // format leaves it undated.
    cursor.setBlockFormat(QTextBlockFormat());
    cursor.endEditBlock();
    ASSERT_FALSE(dateOf(document->firstBlock()).has_value());
    int ids = 0;
    const auto generator = [&ids] { return QStringLiteral("Gen0000%1").arg(++ids); };

    // TextRange{0, 3} covers only "new", so only the first block is stamped, with kNow and a
    // freshly generated id instead of the neighbour's run id.
    const int writes = EditorText::stamp(*document, TextRange{0, 3}, kNow, generator);
    EXPECT_EQ(writes, 2); // the date and a new run id
    EXPECT_EQ(dateOf(document->firstBlock()), kNow);
    EXPECT_EQ(idOf(document->firstBlock()), QStringLiteral("Gen00001"));
    const QTextBlock second = document->firstBlock().next();
    EXPECT_EQ(dateOf(second), kDay1);
    EXPECT_EQ(idOf(second), QStringLiteral("Run00001"));

    // Dated paragraphs are left as they are, and nothing is written.
    EXPECT_EQ(EditorText::stamp(*document, TextRange{second.position(), 5}, kNow, generator), 0);
    EXPECT_EQ(dateOf(second), kDay1);

    // One undo takes the new paragraph and its stamp away together.
    document->undo();
    // One undo removes both the insertion and the stamp, which shows that stamp's writes joined
    // the last undo step and did not open a step of their own.
    EXPECT_EQ(EditorText::rawText(*document), QStringLiteral("first\nsecond\nthird"));
    EXPECT_EQ(dateOf(document->firstBlock()), kDay1);
    EXPECT_EQ(idOf(document->firstBlock()), QStringLiteral("Run00001"));
}

TEST(EditorTextTest, stampLeavesBlankParagraphsAlone)
{
    // The middle paragraph holds only spaces and a tab, so it counts as blank even though it is
    // not empty.
    auto document = journalDocument(QStringLiteral("a\n  \t\nb"));
    int ids = 0;
    const auto generator = [&ids] { return QStringLiteral("Gen0000%1").arg(++ids); };
    EditorText::stamp(*document, TextRange{0, EditorText::rawText(*document).size()}, kNow, generator);
    const QTextBlock blank = document->firstBlock().next();
    EXPECT_EQ(dateOf(document->firstBlock()), kNow);
    EXPECT_FALSE(dateOf(blank).has_value());
    EXPECT_EQ(dateOf(blank.next()), kNow);
}

TEST(EditorTextTest, tearLineParagraphRanges)
{
    const QString tear1 = QStringLiteral("<!-- tear-line:2025-03-02T09:30:00Z id:Ab3dE5gH -->");
    const QString tear2 = QStringLiteral("<!-- tear-line:2025-03-01T09:30:00Z id:Bb3dE5gH -->");
    auto document = buildNote(QStringLiteral("unfiled\n") + tear1 + QStringLiteral("\nbody\n") + tear2
                              + QStringLiteral("\nolder"));
    const QList<TextRange> ranges = EditorText::tearLineParagraphRanges(*document);
    ASSERT_EQ(ranges.size(), 2);
    // Each marker becomes a one-character paragraph. "unfiled\n" puts the first one at 8, and the
    // second follows that character, its break and "body\n", so it sits at 8 + 2 + 5 = 15.
    EXPECT_EQ(ranges[0], (TextRange{8, 1}));
    EXPECT_EQ(ranges[1], (TextRange{8 + 2 + 5, 1}));

    // A "---" rule is not a tear line, so a note without markers yields no ranges.
    auto plain = buildNote(QStringLiteral("no notes here\n---\nmore"));
    EXPECT_TRUE(EditorText::tearLineParagraphRanges(*plain).isEmpty());
}

TEST(EditorTextTest, undoNamesFollowTheStack)
{
    QTextDocument document;
    document.documentLayout();
    UndoNames names;
    // UndoNames is told about every step the document adds, so its names can follow the stack as
    // steps are pushed, undone and dropped.
    QObject::connect(&document, &QTextDocument::undoCommandAdded, [&] { names.stepAdded(document); });
    QTextCursor cursor(&document);
    cursor.insertText(QStringLiteral("typed"));
    // The step count before the named edit; nameLastStep labels whatever was added after start,
    // which here is the edit block.
    const int start = document.availableUndoSteps();
    cursor.beginEditBlock();
    cursor.insertText(QStringLiteral("code"));
    cursor.insertBlock();
    cursor.endEditBlock();
    names.nameLastStep(document, start, QStringLiteral("コードを編集"));
    EXPECT_EQ(names.undoName(document), QStringLiteral("コードを編集"));
    EXPECT_TRUE(names.redoName(document).isEmpty());

    document.undo();
    EXPECT_TRUE(names.undoName(document).isEmpty());
    EXPECT_EQ(names.redoName(document), QStringLiteral("コードを編集"));

    // A new step replaces the undone one, and its name goes with it.
    cursor.insertText(QStringLiteral("other"));
    // Typing after an undo drops the redo step from Qt's stack, so that step's name goes too, and
    // the new typing step has no name.
    EXPECT_TRUE(names.undoName(document).isEmpty());
    EXPECT_TRUE(names.redoName(document).isEmpty());

    // reset clears every stored name, whatever the document's stack still holds.
    names.reset();
    EXPECT_TRUE(names.isEmpty());
}
