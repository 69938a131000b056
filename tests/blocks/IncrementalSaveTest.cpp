// The save reads and writes only the blocks changed since the last one; what it writes
// must be exactly the whole-document save, whatever the edits were.
#include "BlockEditFixture.h"
#include "SampleJournal.h"

#include "cards/BlockMarkdownCache.h"
#include "cards/DocumentAdapter.h"
#include "cards/MediaCards.h"
#include "markdown/JournalStorage.h"
#include "markdown/MarkdownWriter.h"
#include "model/JournalLines.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <random>

namespace {

const TearLineAttachment *tearLineOf(const BlockCardPtr &card)
{
    return dynamic_cast<const TearLineAttachment *>(card.get());
}

class IncrementalSaveTest : public BlockEditFixture
{
protected:
    QString wholeSave() const
    {
        const MdDoc doc = DocumentAdapter::read(*view->document());
        return journalMode ? JournalStorage::save(doc) : MarkdownAppKit::markdownLines(doc).join(u'\n');
    }

    BlockMarkdownCache &cache() const
    {
        BlockMarkdownCache *found = BlockMarkdownCache::of(*view->document());
        EXPECT_TRUE(found);
        return *found;
    }

    // `text` as the editor saves it: a note the application keeps is one it wrote.
    static QString savedForm(const QString &text) { return JournalStorage::save(JournalStorage::load(text)); }

    // The event loop runs until the cache has nothing left to do in the background.
    void waitForTheSpare()
    {
        for (int i = 0; i < 10000 && !cache().footprint().spareReady; ++i)
            QCoreApplication::processEvents();
        ASSERT_TRUE(cache().footprint().spareReady);
    }

    // The event loop runs until the cache has nothing left to do in the background (before
    // the first change, no spare is made).
    void waitUntilSettled()
    {
        for (int i = 0; i < 10000 && !cache().footprint().settled; ++i)
            QCoreApplication::processEvents();
        ASSERT_TRUE(cache().footprint().settled);
    }

    // A line of the note as saved now changed outside, as a remote edit arrives.
    void changeALineFromOutside(std::mt19937 &random)
    {
        coordinator->commitSave();
        QStringList lines = note.split(u'\n');
        for (qsizetype i = qsizetype(random() % quint32(lines.size())); i < lines.size(); ++i) {
            const QString &line = lines.at(i);
            if (line.size() > 2 && line.at(0).isLetterOrNumber()) {
                lines[i] += QStringLiteral(" 遠隔");
                changeNoteFromOutside(lines.join(u'\n'));
                return;
            }
        }
    }

    // Saves now; the note must be what the whole save writes.
    void expectSavedAsWhole(const std::string &step)
    {
        coordinator->commitSave();
        ASSERT_EQ(note, wholeSave()) << step;
        ASSERT_EQ(cache().checkFailures(), 0) << step;
    }

    // Typed as key events carrying the text, so any character goes (QTest's key clicks take
    // ASCII only).
    void typeAny(const QString &text)
    {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(view, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(view, &release);
        }
    }

    int randomPosition(std::mt19937 &random) const
    {
        return int(random() % quint32(view->document()->characterCount()));
    }

    // One random edit of the kinds a user makes; answers its name for the failure message.
    std::string randomEdit(std::mt19937 &random)
    {
        static const QString words[] = {QStringLiteral("abc"), QStringLiteral("あいう"), QStringLiteral("x"),
                                        QStringLiteral("**b**"), QStringLiteral("`c` ")};
        static const InsertBlock inserted[] = {InsertBlock::task,     InsertBlock::toggle,   InsertBlock::divider,
                                               InsertBlock::numbered, InsertBlock::todo,     InsertBlock::heading1,
                                               InsertBlock::wish,     InsertBlock::tearLine, InsertBlock::bullet};
        static const QString shortcuts[] = {QStringLiteral("- "), QStringLiteral("1. "), QStringLiteral("[ ] "),
                                            QStringLiteral("# "), QStringLiteral("> ")};
        // Lines that begin like a block's opening or closing line, a table row or a list
        // mark, put in as plain text (as a paste would): whether the writer guards one can
        // depend on lines far below it.
        static const QString blockLike[] = {
            QStringLiteral("```"),           QStringLiteral("```js"),
            QStringLiteral("<details>"),     QStringLiteral("<details open>"),
            QStringLiteral("<summary>t</summary>"), QStringLiteral("</details>"),
            QStringLiteral("<!-- schedule:2025-03-01 -->"), QStringLiteral("09:00|会議"),
            QStringLiteral("<!-- /schedule -->"),           QStringLiteral("| a | b |"),
            QStringLiteral("|---|"),         QStringLiteral("- x"),
            QStringLiteral("1. y"),          QStringLiteral("> q")};
        switch (random() % 16) {
        case 14: changeALineFromOutside(random); return "a line changed outside";
        case 15: waitUntilSettled(); return "a pause long enough for the background";
        case 12:
        case 13: {
            if (random() % 2 == 0)
                key(Qt::Key_Return);
            QTextCursor cursor = view->textCursor();
            cursor.insertText(blockLike[random() % std::size(blockLike)]);
            return "block-like line";
        }
        case 0:
        case 1: typeAny(words[random() % std::size(words)]); return "letters";
        case 2: key(Qt::Key_Return); return "Return";
        case 3: key(Qt::Key_Backspace); return "Backspace";
        case 4:
            key(Qt::Key_Return);
            type(shortcuts[random() % std::size(shortcuts)] + QStringLiteral("item"));
            return "list shortcut";
        case 5: blocks->insert(inserted[random() % std::size(inserted)]); return "card";
        case 6: blocks->newNote(); return "new note (tear-line)";
        case 7: {
            const QList<BlockCardPtr> cards = EditorTestSupport::cardsOf(*view->document());
            for (const BlockCardPtr &card : cards) {
                if (const TearLineAttachment *tearLine = tearLineOf(card)) {
                    blocks->commitTearLineDate(*tearLine, QDate(2024, 1, 1).addDays(random() % 400), std::nullopt);
                    return "tear-line date";
                }
            }
            clock.advanceMs(qint64(random() % 48) * 3600 * 1000);
            return "clock moves on";
        }
        case 8: placeCaret(randomPosition(random)); return "caret moved";
        case 9: {
            QTextCursor cursor = view->textCursor();
            cursor.setPosition(randomPosition(random));
            cursor.setPosition(randomPosition(random), QTextCursor::KeepAnchor);
            view->setTextCursor(cursor);
            key(Qt::Key_Backspace);
            return "selection deleted";
        }
        case 10: coordinator->undo(); return "undo";
        default: coordinator->redo(); return "redo";
        }
    }
};

// As generated, a note is not all in saved form (the first save rewrites parts of it); in
// saved form, the cache's text is the loaded note itself until a save or an outside change
// replaces it.
TEST_F(IncrementalSaveTest, randomEditsSaveExactlyWhatTheWholeSaveWrites)
{
    for (const quint32 seed : {1u, 2u, 3u, 4u}) {
        const QString generated = SampleJournal::Generator(seed).generate(5000);
        const bool saved = seed % 2 == 0;
        openBlocks(saved ? savedForm(generated) : generated, true);
        if (saved) {
            ASSERT_TRUE(cache().markdown().isSharedWith(note));
        }
        placeCaret(0);
        std::mt19937 random(seed);
        for (int i = 0; i < 250; ++i) {
            const std::string step = "seed " + std::to_string(seed) + ", edit " + std::to_string(i) + ": ";
            const std::string edit = randomEdit(random);
            if (random() % 3 == 0) {
                ASSERT_NO_FATAL_FAILURE(expectSavedAsWhole(step + edit));
            }
        }
        ASSERT_NO_FATAL_FAILURE(expectSavedAsWhole("seed " + std::to_string(seed) + ", the end"));
        host.reset();
    }
}

TEST_F(IncrementalSaveTest, aPlainNoteToo)
{
    openBlocks(QStringLiteral("1. one\n2. two\n\n3. three\n- a\n> q\n```\ncode\n```\nend"), false);
    std::mt19937 random(9);
    for (int i = 0; i < 120; ++i) {
        const std::string edit = randomEdit(random);
        ASSERT_NO_FATAL_FAILURE(expectSavedAsWhole("edit " + std::to_string(i) + ": " + edit));
    }
}

// The note as loaded, and as received from outside, is the cache's text without a copy.
// Until the first change no spare buffer is kept; the change makes one in the background
// before its save. A save writes the next text into the cache's spare buffer, and the
// loaded note becomes the spare: it has no room to grow and its owner may keep it, so the
// cache makes a buffer of its own in the background, and lets the note go.
TEST_F(IncrementalSaveTest, theNoteLoadedOrReceivedIsTheTextWithoutACopy)
{
    const QString loaded = savedForm(SampleJournal::Generator(6).generate(20000));
    openBlocks(loaded, true);
    EXPECT_TRUE(cache().markdown().isSharedWith(loaded));
    EXPECT_TRUE(cache().footprint().textShared);
    for (int i = 0; i < 200; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(cache().footprint().spare, 0);
    EXPECT_FALSE(cache().footprint().spareReady);

    const int blocks = view->document()->blockCount();
    placeCaret(view->document()->findBlockByNumber(blocks / 2).position());
    // The first change through an input method: a composition cancelled, then a commit.
    sendPreedit(view, QStringLiteral("え"));
    sendCommit(view, QString());
    sendCommit(view, QStringLiteral("x"));
    ASSERT_NO_FATAL_FAILURE(waitForTheSpare());
    ASSERT_NO_FATAL_FAILURE(expectSavedAsWhole("a letter"));
    EXPECT_FALSE(cache().footprint().spareReady);
    EXPECT_FALSE(loaded.isDetached()); // the spare now
    ASSERT_NO_FATAL_FAILURE(waitForTheSpare());
    EXPECT_TRUE(loaded.isDetached());
    for (const char *letters : {"y", "zz"}) {
        type(QString::fromLatin1(letters));
        ASSERT_NO_FATAL_FAILURE(expectSavedAsWhole(letters));
    }

    // From outside: the cache's text is the content received.
    std::mt19937 random(6);
    changeALineFromOutside(random);
    EXPECT_TRUE(cache().markdown().isSharedWith(note));
    for (const char *letters : {"a", "bb", "c"}) {
        type(QString::fromLatin1(letters));
        ASSERT_NO_FATAL_FAILURE(expectSavedAsWhole(letters));
        ASSERT_NO_FATAL_FAILURE(waitForTheSpare());
    }
}

// Left alone after its last save, the note gives its spare buffer back; the next change
// (through an input method here) makes it again before its save, and a change not yet
// saved keeps it however long it waits.
TEST_F(IncrementalSaveTest, theSpareGoesAfterAQuietTimeAndComesBackWithTheNextChange)
{
    BlockMarkdownCache::setQuietMs(40);
    const auto restore = qScopeGuard([] { BlockMarkdownCache::setQuietMs(0); });
    const auto waitUntilTheSpareIsGone = [this] {
        for (int i = 0; i < 200 && (cache().footprint().spare > 0 || !cache().footprint().settled); ++i)
            QTest::qWait(10);
    };
    openBlocks(savedForm(SampleJournal::Generator(7).generate(20000)), true);
    placeCaret(view->document()->findBlockByNumber(view->document()->blockCount() / 2).position());
    type(QStringLiteral("x"));
    ASSERT_NO_FATAL_FAILURE(waitForTheSpare());
    ASSERT_NO_FATAL_FAILURE(expectSavedAsWhole("a letter"));
    waitUntilTheSpareIsGone();
    EXPECT_EQ(cache().footprint().spare, 0);

    sendPreedit(view, QStringLiteral("か"));
    sendCommit(view, QString());
    sendCommit(view, QStringLiteral("字"));
    ASSERT_NO_FATAL_FAILURE(waitForTheSpare());
    ASSERT_NO_FATAL_FAILURE(expectSavedAsWhole("a commit after the quiet time"));
    EXPECT_TRUE(note.contains(QStringLiteral("x字")));

    // Typed, not saved yet: the spare waits for the save.
    type(QStringLiteral("w"));
    QTest::qWait(200);
    EXPECT_GT(cache().footprint().spare, 0);
    ASSERT_NO_FATAL_FAILURE(expectSavedAsWhole("a letter saved late"));
    waitUntilTheSpareIsGone();
    EXPECT_EQ(cache().footprint().spare, 0);
    type(QStringLiteral("v"));
    ASSERT_NO_FATAL_FAILURE(expectSavedAsWhole("a letter saved at once, the spare made there and then"));
}

// The per-block arrays of a loaded note and its table of runs are exactly as long as the
// note: a letter typed at a run's start, or a new line (Enter, then a composition,
// cancelled and committed, on the new line) grows them by a little, not to twice their
// length for the rest of the session.
TEST_F(IncrementalSaveTest, aNewLineGrowsThePerBlockArraysByALittle)
{
    // Long enough to load top-down, the arrays taken from the parts written meanwhile.
    openBlocks(savedForm(SampleJournal::Generator(8).generate(400'000)), true);
    const int paragraphs = int(JournalStorage::load(note).paragraphs.size());
    for (int i = 0; i < 20000 && (view->document()->blockCount() < paragraphs || cache().tailPending() > 0); ++i)
        QTest::qWait(5);
    const int blocks = view->document()->blockCount();
    ASSERT_EQ(blocks, paragraphs);
    const qsizetype atLoad = cache().footprint().entries;
    // Typed at the start of the note's first run (read again, so it names its run anew).
    placeCaret(0);
    type(QStringLiteral("a"));
    sendPreedit(view, QStringLiteral("ご"));
    sendCommit(view, QString());
    ASSERT_NO_FATAL_FAILURE(expectSavedAsWhole("a letter at the top"));
    EXPECT_LE(cache().footprint().entries, atLoad + atLoad / 8) << "at load " << atLoad;
    const int blocksBefore = view->document()->blockCount();
    placeCaret(view->document()->findBlockByNumber(blocks / 2).position());
    key(Qt::Key_Return);
    sendPreedit(view, QStringLiteral("に"));
    sendCommit(view, QString());
    sendPreedit(view, QStringLiteral("にほん"));
    sendCommit(view, QStringLiteral("日本"));
    ASSERT_NO_FATAL_FAILURE(expectSavedAsWhole("a new line"));
    ASSERT_EQ(view->document()->blockCount(), blocksBefore + 1);
    EXPECT_TRUE(note.contains(QStringLiteral("\n日本")));
    EXPECT_LE(cache().footprint().entries, atLoad + atLoad / 4) << "at load " << atLoad;
    // Lines added one after another take the room made, a few reallocations in all.
    for (int i = 0; i < 40; ++i)
        key(Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(expectSavedAsWhole("forty lines more"));
    EXPECT_LE(cache().footprint().entries, atLoad + atLoad / 4) << "at load " << atLoad;
}

// After a save of a long note, the memory freed by it goes back to the system once typing
// has paused that long, not while keys are coming; a short note's save leaves it be.
TEST_F(IncrementalSaveTest, aLongNotesSaveGivesFreedMemoryBackOnceTypingPauses)
{
    openBlocks(savedForm(SampleJournal::Generator(9).generate(1'400'000)), true);
    ASSERT_GE(note.size(), BlockMarkdownCache::kGiveBackChars);
    // A note this long goes in top-down: typed into once it is all there.
    const int paragraphs = int(JournalStorage::load(note).paragraphs.size());
    for (int i = 0; i < 20000 && (view->document()->blockCount() < paragraphs || cache().tailPending() > 0); ++i)
        QTest::qWait(5);
    ASSERT_EQ(view->document()->blockCount(), paragraphs);
    placeCaret(view->document()->findBlockByNumber(view->document()->blockCount() / 2).position());
    sendPreedit(view, QStringLiteral("か"));
    sendCommit(view, QString());
    sendCommit(view, QStringLiteral("字"));
    ASSERT_NO_FATAL_FAILURE(expectSavedAsWhole("a commit"));
    // Keys typed without a pause long enough for a save put it off while they come...
    QElapsedTimer sinceSave;
    sinceSave.start();
    QElapsedTimer sinceKey;
    while (sinceSave.elapsed() < BlockMarkdownCache::kGiveBackMs + 500) {
        type(QStringLiteral("x"));
        sinceKey.start();
        QTest::qWait(100);
    }
    EXPECT_EQ(cache().givesBack(), 0);
    // ...until the pause after the last of them.
    ASSERT_NO_FATAL_FAILURE(expectSavedAsWhole("letters"));
    for (int i = 0; i < 200 && cache().givesBack() == 0; ++i)
        QTest::qWait(20);
    EXPECT_EQ(cache().givesBack(), 1);
    EXPECT_GE(sinceKey.elapsed(), BlockMarkdownCache::kGiveBackMs);
    // Once: nothing more until the next save.
    QTest::qWait(BlockMarkdownCache::kGiveBackMs + 200);
    EXPECT_EQ(cache().givesBack(), 1);

    // A short note received (its own cache from here on) and typed into.
    changeNoteFromOutside(QStringLiteral("short\nnote"));
    type(QStringLiteral("y"));
    ASSERT_NO_FATAL_FAILURE(expectSavedAsWhole("a short note"));
    QTest::qWait(BlockMarkdownCache::kGiveBackMs + 300);
    EXPECT_EQ(cache().givesBack(), 0);
}

// The point of it: a keystroke in a long note reads its own block again, and the blocks
// whose number or note-break line follow from it, not the note.
TEST_F(IncrementalSaveTest, aSaveReadsOnlyWhatChanged)
{
    openBlocks(SampleJournal::Generator(4).generate(60000), true);
    const int blocks = view->document()->blockCount();
    ASSERT_GT(blocks, 500);

    placeCaret(view->document()->findBlockByNumber(blocks / 2).position());
    type(QStringLiteral("x"));
    expectSavedAsWhole("one letter in the middle");
    EXPECT_LE(cache().blocksReadLastTime(), 3);

    // A numbered list: deleting its first item's line renumbers the items below it.
    changeNoteFromOutside(QStringLiteral("top\n1. a\n2. b\n3. c\n4. d\nend"));
    placeCaret(view->document()->findBlockByNumber(1).position());
    QTextCursor cursor = view->textCursor();
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    key(Qt::Key_Backspace);
    expectSavedAsWhole("first item deleted");
    // (The edited item is dated now, the rest not: a note-break line may stand between.)
    EXPECT_TRUE(JournalLines::parse(note).lines.join(u'\n').contains(QStringLiteral("1. b\n2. c\n3. d")))
        << note.toStdString();
}

// The entries name the run (date and id) a reader is in after each block in a side table,
// which gains one whenever a block that starts a run is read again; a long session of saves
// must neither grow it without end nor lose a run still named.
TEST_F(IncrementalSaveTest, aLongSessionOfSavesKeepsOnlyTheRunsStillNamed)
{
    openBlocks(SampleJournal::Generator(5).generate(600), true);
    const int blocks = view->document()->blockCount();
    const qsizetype atLoad = cache().footprint().entries;
    // The first text line of a dated note, whose run differs from the block above's.
    QTextBlock dated = view->document()->begin();
    while (dated.isValid() && (!cache().startsRun(dated.blockNumber()) || dated.length() < 3))
        dated = dated.next();
    ASSERT_TRUE(dated.isValid());
    placeCaret(dated.position() + 1);
    // More saves than the table may hold runs (twice the blocks and 1,024).
    const int saves = 5 * blocks + 2100;
    qsizetype largest = atLoad;
    for (int i = 0; i < saves; ++i) {
        type(QStringLiteral("x"));
        coordinator->commitSave();
        largest = std::max(largest, cache().footprint().entries);
    }
    expectSavedAsWhole("after the session");
    EXPECT_GT(largest, atLoad); // runs were added
    const qsizetype allowed = qsizetype((2 * blocks + 1024 + 1) * sizeof(JournalLines::Run));
    EXPECT_LE(largest, atLoad + 2 * allowed); // room the table's growth may take
    // The runs are read from the compacted table: a change above the edited line still
    // saves as the whole save does.
    placeCaret(1);
    type(QStringLiteral("y"));
    expectSavedAsWhole("an edit above it");
}

// A plain opening line is written with its guard only while lines below close it, so a
// line put in far below changes what the first line saves as.
TEST_F(IncrementalSaveTest, anOpeningLineFollowsTheLinesThatCloseItBelow)
{
    const struct
    {
        const char *name;
        QStringList top;    // put in on top; the first is the opening line
        QString closing;    // put in below them
        bool atTheEnd;      // at the note's end, else right below them (a schedule takes rows only)
    } cases[] = {
        {"fence", {QStringLiteral("```")}, QStringLiteral("```"), true},
        {"toggle", {QStringLiteral("<details>"), QStringLiteral("<summary>t</summary>")}, QStringLiteral("</details>"),
         true},
        {"schedule", {QStringLiteral("<!-- schedule:2025-03-01 -->"), QStringLiteral("09:00|会議")},
         QStringLiteral("<!-- /schedule -->"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A long note with no block of its own that could close the opening line.
        QStringList lines;
        for (int k = 0; k < 2000; ++k)
            lines << QStringLiteral("行 %1 - 本文").arg(k);
        openBlocks(lines.join(u'\n'), true);
        QTextCursor top(view->document());
        for (const QString &line : c.top)
            top.insertText(line + QChar(QChar::ParagraphSeparator));
        expectSavedAsWhole("the opening line on top");
        const QString guarded = QChar(MarkdownAppKit::kBodyGuard) + c.top.first();
        ASSERT_FALSE(note.contains(guarded));

        QTextCursor below(view->document());
        if (c.atTheEnd)
            below.movePosition(QTextCursor::End);
        else
            below.setPosition(top.position() - 1);
        below.insertText(QChar(QChar::ParagraphSeparator) + c.closing);
        expectSavedAsWhole("closed below");
        EXPECT_TRUE(note.contains(guarded));
        // Only the lines around the change are read again (their note-break lines may move).
        EXPECT_LE(cache().blocksReadLastTime(), 5);

        // The closing line goes: the opening line is written plain again.
        below.movePosition(QTextCursor::PreviousBlock, QTextCursor::KeepAnchor);
        below.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        below.removeSelectedText();
        expectSavedAsWhole("no longer closed");
        EXPECT_FALSE(note.contains(guarded));
        host.reset();
    }
}

} // namespace
