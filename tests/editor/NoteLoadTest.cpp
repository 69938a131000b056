// A long note's first load, top-down: the window shows the beginning while the rest goes in,
// and nothing typed, saved, searched or received meanwhile is lost or written wrong.

#include "EditorHostFixture.h"
#include "SampleJournal.h"

#include "support/TestSupport.h"

#include "cards/BlockMarkdownCache.h"
#include "cards/CardFormat.h"
#include "cards/DocumentAdapter.h"
#include "cards/MediaCards.h"
#include "foundation/FileSizeText.h"
#include "editor/NoteDocumentLayout.h"
#include "editor/NoteLoad.h"
#include "markdown/JournalStorage.h"

#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTextBlock>
#include <QUrl>

#include <cstdlib>

#include <unistd.h>

namespace {

// Long enough to load top-down, short enough for a debug build; in saved form, as the
// application keeps a journal.
const QString &longNote()
{
    static const QString text =
        JournalStorage::save(JournalStorage::load(SampleJournal::Generator(51).generate(700 * 1024)));
    return text;
}

// A line only the last note of longNote() holds, far below the first part.
const QString kLastLine = QStringLiteral("最初のメモ。");

// Where two long texts first differ, with a little of each around it ("" when equal): a
// readable failure for a note of half a megabyte.
QString firstDifference(const QString &actual, const QString &expected)
{
    if (actual == expected)
        return QString();
    qsizetype at = 0;
    while (at < actual.size() && at < expected.size() && actual.at(at) == expected.at(at))
        ++at;
    const qsizetype from = std::max<qsizetype>(at - 60, 0);
    return QStringLiteral("at %1 of %2/%3: «%4» expected «%5»")
        .arg(at)
        .arg(actual.size())
        .arg(expected.size())
        .arg(actual.mid(from, 120), expected.mid(from, 120));
}

class NoteLoadTest : public EditorHostFixture
{
protected:
    void SetUp() override { NoteLoad::setSlicesHeld(true); }
    void TearDown() override
    {
        NoteLoad::setSlicesHeld(false);
        NoteLoad::setReadingHeld(false);
        EditorHostFixture::TearDown();
    }

    // Opens the note with the rest held back, and checks that it is.
    void openLoading(const QString &content)
    {
        open(content);
        ASSERT_TRUE(coordinator->isLoading());
        ASSERT_LT(view->document()->blockCount(), JournalStorage::load(content).paragraphs.size());
    }

    void letTheRestIn()
    {
        NoteLoad::setSlicesHeld(false);
        for (int i = 0; i < 2000 && coordinator->isLoading(); ++i)
            QTest::qWait(5);
        ASSERT_FALSE(coordinator->isLoading());
    }

    // The note as the editor would save it now.
    QString markdownNow() const { return BlockMarkdownCache::of(*view->document())->markdown(); }

    // Typing at the end of the first note's first line: keys and an input method.
    void typeAtTop()
    {
        const QTextBlock line = view->document()->findBlockByNumber(1);
        placeCaret(line.position() + line.length() - 1);
        type(QStringLiteral("key"));
        sendPreedit(view, QStringLiteral("にゅう"));
        sendCommit(view, QStringLiteral("入"));
    }
};

} // namespace

TEST_F(NoteLoadTest, theRestGoesInAtTheEndAndTheDocumentIsTheOneBuiltInOnePiece)
{
    openLoading(longNote());
    letTheRestIn();
    const MdDoc whole = JournalStorage::load(longNote());
    EXPECT_TRUE(DocumentAdapter::read(*view->document()) == whole);
    EXPECT_TRUE(markdownNow() == longNote());
    // Undo follows the user's typing once the load is over.
    typeAtTop();
    EXPECT_TRUE(view->document()->isUndoAvailable());
}

// What needs the whole document (a search, a jump) puts the rest in at once: the document
// says once that it grew, so the layout and the editor's watchers react once.
TEST_F(NoteLoadTest, theRestPutInAtOnceIsOneChangeOfTheDocument)
{
    openLoading(longNote());
    typeAtTop();
    int changes = 0;
    QObject::connect(view->document(), &QTextDocument::contentsChange, [&changes] { ++changes; });
    coordinator->finishLoad();
    EXPECT_FALSE(coordinator->isLoading());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(markdownNow().contains(kLastLine));
    EXPECT_TRUE(markdownNow().contains(QStringLiteral("key入")));
}

TEST_F(NoteLoadTest, shortNotesLoadInOnePiece)
{
    open(SampleJournal::Generator(51).generate(100 * 1024));
    EXPECT_FALSE(coordinator->isLoading());
}

TEST_F(NoteLoadTest, aSaveWhileLoadingWritesTheTypedChangeIntoTheWholeNote)
{
    openLoading(longNote());
    typeAtTop();
    ASSERT_TRUE(coordinator->isLoading());
    ASSERT_TRUE(pause());
    ASSERT_TRUE(coordinator->isLoading());

    // The typed change at the top, and every other character of the note as it was.
    QString withoutTyped = note;
    EXPECT_EQ(withoutTyped.remove(QStringLiteral("key入")).size(), note.size() - 4);
    EXPECT_TRUE(withoutTyped == longNote());

    // Once the rest is in, the document saves to what was written.
    letTheRestIn();
    EXPECT_TRUE(markdownNow() == note);
    EXPECT_TRUE(DocumentAdapter::read(*view->document()) == JournalStorage::load(note));
}

// The rest's Markdown is written on the reading thread; the window's thread puts the first
// part as typed in front of it. A save right after the reading arrives, and one after typing
// while the rest goes in, write exactly the note with what was typed, wherever it was typed
// in the first part before the reading arrived.
TEST_F(NoteLoadTest, theSavesAroundTheReadingsArrivalWriteExactlyTheNoteWithWhatWasTyped)
{
    struct Case
    {
        const char *name;
        // Types into the first part; returns what it typed (as saved).
        std::function<QString()> typeBefore;
    };
    const QList<Case> cases = {
        {"nothing typed", [] { return QString(); }},
        {"keys and the input method at the top",
         [this] {
             typeAtTop();
             return QStringLiteral("key入");
         }},
        {"a new line at the top",
         [this] {
             const QTextBlock line = view->document()->findBlockByNumber(1);
             placeCaret(line.position() + line.length() - 1);
             key(Qt::Key_Return);
             type(QStringLiteral("nl"));
             sendPreedit(view, QStringLiteral("かい"));
             sendPreedit(view, QString()); // composition cancelled
             composeInto(view, QStringLiteral("改行"));
             return QStringLiteral("\nnl改行");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NoteLoad::setSlicesHeld(true);
        NoteLoad::setReadingHeld(true);
        ASSERT_NO_FATAL_FAILURE(openLoading(longNote()));
        const QString typed = c.typeBefore();
        ASSERT_TRUE(typed.isEmpty() || !longNote().contains(typed));

        // The save takes the reading as it arrives.
        if (typed.isEmpty())
            coordinator->commitSave();
        else
            ASSERT_TRUE(pause());
        ASSERT_TRUE(coordinator->isLoading());
        EXPECT_EQ(firstDifference(QString(note).remove(typed), longNote()), QString());
        EXPECT_TRUE(markdownNow() == note);

        // Some of the rest in, then typing at the top again.
        NoteLoad::setReadingHeld(false);
        NoteLoad::setSlicesHeld(false);
        const int blocks = view->document()->blockCount();
        for (int i = 0; i < 400 && view->document()->blockCount() == blocks; ++i)
            QTest::qWait(1);
        NoteLoad::setSlicesHeld(true);
        ASSERT_TRUE(coordinator->isLoading());
        ASSERT_GT(view->document()->blockCount(), blocks);
        const QString before = note;
        typeAtTop();
        composeInto(view, QStringLiteral("ｑ途中ｑ"));
        ASSERT_TRUE(pause());
        ASSERT_TRUE(coordinator->isLoading());
        EXPECT_TRUE(note.contains(QStringLiteral("ｑ途中ｑ")) && note.contains(QStringLiteral("key入")));
        EXPECT_EQ(firstDifference(QString(note).remove(QStringLiteral("ｑ途中ｑ")).remove(QStringLiteral("key入")),
                                  QString(before).remove(QStringLiteral("key入"))),
                  QString());

        ASSERT_NO_FATAL_FAILURE(letTheRestIn());
        EXPECT_TRUE(markdownNow() == note);
        EXPECT_TRUE(DocumentAdapter::read(*view->document()) == JournalStorage::load(note));
    }
}

// The rest is handed over a piece at a time as it is read. Typing while pieces arrive (keys,
// a composition cancelled, one committed), in the first part and in a piece already in, and
// a save taken while the last piece is still to come write exactly the note with what was
// typed; once everything is in, the document is the note read whole.
TEST_F(NoteLoadTest, typingAndASaveWhilePiecesArriveWriteTheWholeNoteWithWhatWasTyped)
{
    NoteLoad::setReadingHeld(true); // the last piece waits
    ASSERT_NO_FATAL_FAILURE(openLoading(longNote()));
    const int firstPart = view->document()->blockCount();
    BlockMarkdownCache &cache = *BlockMarkdownCache::of(*view->document());
    for (int i = 0; i < 4000 && cache.tailPending() == 0; ++i)
        QTest::qWait(1);
    // A piece is expected by the cache, not the whole note.
    ASSERT_GT(cache.tailPending(), 0);
    ASSERT_LT(firstPart + cache.tailPending(), JournalStorage::load(longNote()).paragraphs.size());

    // Some of the piece in.
    NoteLoad::setSlicesHeld(false);
    for (int i = 0; i < 400 && view->document()->blockCount() < firstPart + 200; ++i)
        QTest::qWait(1);
    NoteLoad::setSlicesHeld(true);
    ASSERT_GE(view->document()->blockCount(), firstPart + 200);
    ASSERT_GT(cache.tailPending(), 0);

    typeAtTop();
    // The last plain line of text in (typing on a divider or a card's row makes a line of
    // its own).
    const auto plainLine = [](const QTextBlock &block) {
        const MdParagraph paragraph = DocumentAdapter::readBlock(block);
        return !paragraph.kind && !paragraph.card && paragraph.headingLevel == 0 && !paragraph.isEmpty();
    };
    QTextBlock inPiece = view->document()->lastBlock();
    while (inPiece.isValid() && !plainLine(inPiece))
        inPiece = inPiece.previous();
    ASSERT_GE(inPiece.blockNumber(), firstPart);
    placeCaret(inPiece.position() + inPiece.length() - 1);
    type(QStringLiteral("pz"));
    sendPreedit(view, QStringLiteral("かな"));
    sendPreedit(view, QString()); // a composition cancelled
    composeInto(view, QStringLiteral("片"));

    // The save takes the last piece as it arrives.
    ASSERT_TRUE(pause());
    ASSERT_TRUE(coordinator->isLoading());
    EXPECT_TRUE(note.contains(QStringLiteral("key入")) && note.contains(QStringLiteral("pz片")));
    EXPECT_EQ(firstDifference(QString(note).remove(QStringLiteral("key入")).remove(QStringLiteral("pz片")), longNote()),
              QString());
    EXPECT_TRUE(markdownNow() == note);

    ASSERT_NO_FATAL_FAILURE(letTheRestIn());
    EXPECT_TRUE(markdownNow() == note);
    EXPECT_TRUE(DocumentAdapter::read(*view->document()) == JournalStorage::load(note));
}

// A fence opened below the first part and closed below a later cut (by the next fence's
// opening line): the rest is read whole, and the note saves with what was typed.
TEST_F(NoteLoadTest, aBlockAcrossALaterCutIsReadWholeWithWhatWasTyped)
{
    QString content = longNote();
    const qsizetype cut = content.indexOf(QStringLiteral("\n<!-- tear-line:"), 100 * 1024);
    ASSERT_GT(cut, 0);
    content.insert(cut, QStringLiteral("\n```"));
    content = JournalStorage::save(JournalStorage::load(content));
    ASSERT_TRUE(content.contains(QStringLiteral("\n```\n<!-- tear-line:")));
    ASSERT_NO_FATAL_FAILURE(openLoading(content));
    typeAtTop();
    sendPreedit(view, QStringLiteral("へん"));
    sendPreedit(view, QString());
    ASSERT_NO_FATAL_FAILURE(letTheRestIn());
    ASSERT_TRUE(pause());
    EXPECT_EQ(firstDifference(QString(note).remove(QStringLiteral("key入")), content), QString());
    EXPECT_TRUE(markdownNow() == note);
    EXPECT_TRUE(DocumentAdapter::read(*view->document()) == JournalStorage::load(note));
}

// The pieces go in once the first part is on screen: before that the window's thread has
// the first paint to make, and nothing of the rest goes in ahead of it.
TEST_F(NoteLoadTest, piecesGoInOnlyOnceTheFirstPartIsOnScreen)
{
    NoteLoad::setReadingHeld(true); // the last piece waits
    NoteLoad::setSlicesHeld(false);
    note = longNote();
    journalMode = true;
    host = std::make_unique<EditorHost>(inputs(), environment());
    host->resize(800, 600);
    view = host->textView();
    coordinator = host->coordinator();
    const int firstPart = view->document()->blockCount();
    BlockMarkdownCache &cache = *BlockMarkdownCache::of(*view->document());
    for (int i = 0; i < 4000 && cache.tailPending() == 0; ++i)
        QTest::qWait(1);
    ASSERT_GT(cache.tailPending(), 0);
    QTest::qWait(50);
    EXPECT_EQ(view->document()->blockCount(), firstPart);

    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    for (int i = 0; i < 400 && view->document()->blockCount() == firstPart; ++i)
        QTest::qWait(1);
    EXPECT_GT(view->document()->blockCount(), firstPart);
    // Typing goes on as usual: keys, a composition cancelled, one committed.
    typeAtTop();
    sendPreedit(view, QStringLiteral("へん"));
    sendPreedit(view, QString());
    composeInto(view, QStringLiteral("変"));
    NoteLoad::setReadingHeld(false);
    ASSERT_NO_FATAL_FAILURE(letTheRestIn());
    ASSERT_TRUE(pause());
    EXPECT_EQ(firstDifference(QString(note).remove(QStringLiteral("key入変")), longNote()), QString());
    EXPECT_TRUE(DocumentAdapter::read(*view->document()) == JournalStorage::load(note));
}

// The editor goes while pieces are being read and handed over: nothing hangs or crashes.
TEST_F(NoteLoadTest, anEditorGoingWhilePiecesArriveEndsTheLoad)
{
    for (const int waitMs : {0, 1, 5, 20}) {
        SCOPED_TRACE(waitMs);
        NoteLoad::setSlicesHeld(false);
        open(longNote());
        QTest::qWait(waitMs);
        host.reset();
        QTest::qWait(5);
    }
}

// The view sets the document's width and text option several times while it is set up and
// shown; the note is laid out in full once, at the width it is shown at, and exactly as a
// layout made afresh there.
TEST_F(NoteLoadTest, theFirstPartIsLaidOutOnceWhileTheWindowIsSetUp)
{
    // A long note's first part, and a note short enough to be read in one piece.
    for (const QString &content : {longNote(), longNote().left(longNote().indexOf(u'\n', 30 * 1024))}) {
        SCOPED_TRACE(content.size());
        open(content);
        auto *layout = qobject_cast<NoteDocumentLayout *>(view->document()->documentLayout());
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->wholeLayouts(), 1);
        QTextDocument &document = *view->document();
        const auto rects = [&document] {
            QList<QRectF> found;
            for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
                found.append(document.documentLayout()->blockBoundingRect(block));
            found.append(QRectF(QPointF(), document.documentLayout()->documentSize()));
            return found;
        };
        const QList<QRectF> shown = rects();
        EXPECT_EQ(view->viewport()->width(), int(document.textWidth()));
        document.setTextWidth(document.textWidth()); // laid out afresh at once: the view is shown
        EXPECT_EQ(layout->wholeLayouts(), 2);
        EXPECT_EQ(rects(), shown);

        // Typing goes on as usual: keys, a composition cancelled, one committed.
        typeAtTop();
        sendPreedit(view, QStringLiteral("へん"));
        sendPreedit(view, QString());
        composeInto(view, QStringLiteral("変"));
        EXPECT_TRUE(markdownNow().contains(QStringLiteral("key入変")));
        EXPECT_TRUE(view->cursorRect().intersects(view->viewport()->rect()));
        NoteLoad::setSlicesHeld(false);
        if (coordinator->isLoading()) {
            ASSERT_NO_FATAL_FAILURE(letTheRestIn());
        }
        NoteLoad::setSlicesHeld(true);
        ASSERT_TRUE(pause()); // nothing left to save when the next note opens
    }
}

TEST_F(NoteLoadTest, aRemoteChangeWhileLoadingIsApplied)
{
    openLoading(longNote());
    QString changed = longNote();
    changed.replace(changed.lastIndexOf(kLastLine), kLastLine.size(), QStringLiteral("別の端末から。"));
    changeNoteFromOutside(changed);
    EXPECT_FALSE(coordinator->isLoading());
    EXPECT_TRUE(markdownNow() == changed);
    EXPECT_TRUE(text().endsWith(QStringLiteral("別の端末から。")));
}

TEST_F(NoteLoadTest, aSearchWhileLoadingFindsWhatIsInTheRest)
{
    openLoading(longNote());
    const QList<EditorSearchHit> hits = coordinator->searchResults(kLastLine);
    ASSERT_EQ(hits.size(), 1);
    EXPECT_TRUE(hits.first().context.contains(kLastLine));
}

TEST_F(NoteLoadTest, nothingGoesInWhileAnInputMethodComposes)
{
    openLoading(longNote());
    const int blocks = view->document()->blockCount();
    placeCaret(view->document()->findBlockByNumber(1).position());
    sendPreedit(view, QStringLiteral("にほん"));
    NoteLoad::setSlicesHeld(false);
    QTest::qWait(200);
    EXPECT_EQ(view->document()->blockCount(), blocks);
    sendCommit(view, QStringLiteral("日本"));
    letTheRestIn();
    ASSERT_TRUE(pause());
    EXPECT_TRUE(note.contains(QStringLiteral("日本")));
    EXPECT_TRUE(markdownNow() == note);
}

// Counts the passes of the load's timers: every timer event a NoteLoad receives.
class LoadTimerPasses : public QObject
{
public:
    LoadTimerPasses() { qApp->installEventFilter(this); }
    int passes = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer && qobject_cast<NoteLoad *>(watched))
            ++passes;
        return false;
    }
};

// While an input method composes, the load waits without running (no pass of its timer finds
// nothing to do over and over, burning a processor until the composition ends), and goes on
// at its end; the composition, its commit or its cancel keep exactly what was typed.
TEST_F(NoteLoadTest, whileAnInputMethodComposesTheLoadWaitsWithoutPassesAndGoesOnAtItsEnd)
{
    struct Case
    {
        const char *name;
        QString ending; // committed at the end; none: the composition is cancelled
    };
    for (const Case &c : {Case{"commit", QStringLiteral("日本")}, Case{"cancel", QString()}}) {
        SCOPED_TRACE(c.name);
        NoteLoad::setSlicesHeld(true);
        ASSERT_NO_FATAL_FAILURE(openLoading(longNote()));
        const QTextBlock line = view->document()->findBlockByNumber(1);
        placeCaret(line.position() + 2);
        sendPreedit(view, QStringLiteral("にほん"));
        const int blocks = view->document()->blockCount();
        NoteLoad::setSlicesHeld(false);
        LoadTimerPasses timer;
        QTest::qWait(300);
        // A pass that finds the composition, and one for each reading that arrives meanwhile.
        EXPECT_LE(timer.passes, 4);
        EXPECT_EQ(view->document()->blockCount(), blocks);
        EXPECT_EQ(view->document()->findBlockByNumber(1).layout()->preeditAreaText(), QStringLiteral("にほん"));

        if (c.ending.isEmpty())
            sendPreedit(view, QString());
        else
            sendCommit(view, c.ending);
        // The load goes on by itself.
        for (int i = 0; i < 400 && view->document()->blockCount() == blocks; ++i)
            QTest::qWait(5);
        EXPECT_GT(view->document()->blockCount(), blocks);
        ASSERT_NO_FATAL_FAILURE(letTheRestIn());
        // The commit at the caret, and every other character of the note as it was.
        EXPECT_EQ(view->document()->findBlockByNumber(1).text().mid(2, c.ending.size()), c.ending);
        if (c.ending.isEmpty()) {
            EXPECT_EQ(firstDifference(markdownNow(), longNote()), QString());
        } else {
            ASSERT_TRUE(pause());
            const qsizetype typed = note.indexOf(c.ending);
            EXPECT_EQ(firstDifference(QString(note).remove(typed, c.ending.size()), longNote()), QString());
            EXPECT_TRUE(markdownNow() == note);
        }
        host.reset();
    }
}

// The window closing while the slices wait for a composition that never ended (no end
// event came) still writes the whole note with what was typed before it; the preedit,
// never committed, is no text of the note.
TEST_F(NoteLoadTest, closingWhileTheLoadWaitsForACompositionWritesTheWholeNote)
{
    NoteLoad::setSlicesHeld(true);
    ASSERT_NO_FATAL_FAILURE(openLoading(longNote()));
    typeAtTop();
    sendPreedit(view, QStringLiteral("にほん"));
    const int blocks = view->document()->blockCount();
    NoteLoad::setSlicesHeld(false);
    QTest::qWait(100);
    ASSERT_EQ(view->document()->blockCount(), blocks);
    ASSERT_TRUE(coordinator->isLoading());
    ASSERT_FALSE(note.contains(QStringLiteral("key入")));
    host.reset();
    EXPECT_EQ(note.count(QStringLiteral("key入")), 1);
    EXPECT_EQ(firstDifference(QString(note).remove(QStringLiteral("key入")), longNote()), QString());
}

// A note that is only read holds one text the size of the note, the note itself: the save's
// Markdown is that very string, and no buffer for a save is kept before a change asks for
// one. The first change makes it in the background before its save, and the save writes
// the whole note with the change, through keys and an input method alike.
TEST_F(NoteLoadTest, aNoteOnlyReadHoldsNoSecondCopyOfItself)
{
    openLoading(longNote());
    letTheRestIn();
    BlockMarkdownCache &cache = *BlockMarkdownCache::of(*view->document());
    for (int i = 0; i < 200; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(cache.markdown().isSharedWith(note));
    EXPECT_EQ(cache.footprint().spare, 0);
    EXPECT_FALSE(cache.footprint().spareReady);

    typeAtTop();
    sendPreedit(view, QStringLiteral("へん"));
    sendPreedit(view, QString());
    sendCommit(view, QString());
    for (int i = 0; i < 10000 && !cache.footprint().spareReady; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(cache.footprint().spareReady);
    ASSERT_TRUE(pause());
    QString withoutTyped = note;
    EXPECT_EQ(withoutTyped.remove(QStringLiteral("key入")).size(), note.size() - 4);
    EXPECT_TRUE(withoutTyped == longNote());
    EXPECT_TRUE(markdownNow() == note);
    EXPECT_TRUE(DocumentAdapter::read(*view->document()) == JournalStorage::load(note));
}

TEST_F(NoteLoadTest, aFirstPartThatReadsOtherwiseIsBuiltAgainFromTheWholeNote)
{
    // A fence opened above the cut and closed below it: read alone, the first part has an
    // unclosed fence.
    QString content;
    while (content.size() < NoteLoad::kHeadChars)
        content += QStringLiteral("一行目のテキスト。\n");
    content += QStringLiteral("```\n<!-- tear-line:2025-03-01T08:00:00Z id:AbCdEfGh -->\ncode\n```\n");
    content = JournalStorage::save(JournalStorage::load(content + longNote()));
    open(content);
    typeAtTop();
    letTheRestIn();
    ASSERT_TRUE(pause());
    EXPECT_TRUE(note.contains(QStringLiteral("key入")));
    EXPECT_TRUE(markdownNow() == note);
    EXPECT_TRUE(DocumentAdapter::read(*view->document()) == JournalStorage::load(note));
}

// A long note scrolled through end to end keeps the lines of the blocks near the view only;
// a block whose lines went gets the same ones back when it is asked for.
TEST_F(NoteLoadTest, scrollingTheWholeNoteKeepsLinesNearTheViewOnly)
{
    openLoading(longNote());
    letTheRestIn();
    QTextDocument *document = view->document();
    const QTextBlock top = document->findBlockByNumber(1);
    const QRectF before = document->documentLayout()->blockBoundingRect(top);
    const auto grab = [this] {
        QImage image(view->viewport()->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        view->viewport()->render(&image);
        return image;
    };
    const QImage shown = grab();
    QScrollBar *bar = view->verticalScrollBar();
    for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
        bar->setValue(value);
        view->viewport()->repaint();
    }
    // Drawing alone gives blocks no lines of their own; what asks as Qt does (a caret, a
    // hit, a rectangle) does: many such asks near the end, then a paint there.
    QTextBlock asked = document->lastBlock();
    for (int i = 0; i <= NoteDocumentLayout::kLinedBlocks && asked.isValid(); ++i, asked = asked.previous())
        document->documentLayout()->blockBoundingRect(asked);
    view->viewport()->repaint();
    int lined = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        lined += block.layout()->lineCount() > 0 ? 1 : 0;
    EXPECT_LE(lined, NoteDocumentLayout::kLinedBlocks + 200);
    EXPECT_EQ(top.layout()->lineCount(), 0);
    EXPECT_EQ(document->documentLayout()->blockBoundingRect(top), before);
    EXPECT_GT(top.layout()->lineCount(), 0);
    // The blocks whose lines and shaping went are drawn as they were.
    bar->setValue(0);
    EXPECT_TRUE(grab() == shown);
}

// Drawing a long note end to end leaves no line object of Qt's behind its blocks (one stays
// as long as its block): the view draws from lines the note's layout keeps for the blocks
// drawn lately, and frees the rest. They are the lines the block's own would be, so the
// pixels, the caret, a composition and the scroll range stay as they were while far blocks
// are laid out again.
TEST_F(NoteLoadTest, drawingTheWholeNoteLeavesNoLinesBehindAndDrawsAsBefore)
{
    openLoading(longNote());
    letTheRestIn();
    QTextDocument *document = view->document();
    const auto *layout = qobject_cast<const NoteDocumentLayout *>(document->documentLayout());
    ASSERT_NE(layout, nullptr);
    const auto grab = [this] {
        QImage image(view->viewport()->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        view->viewport()->render(&image);
        return image;
    };
    // Blocks below the first part (laid out as it went in, while the note was short) that
    // hold lines of their own: where each slice of the load joined the one before.
    const auto linedBelowTheFirstPart = [document] {
        int lined = 0;
        for (QTextBlock block = document->findBlockByNumber(NoteDocumentLayout::kEagerBlocks); block.isValid();
             block = block.next())
            lined += block.layout()->lineCount() > 0 ? 1 : 0;
        return lined;
    };
    const int linedAfterTheLoad = linedBelowTheFirstPart();
    const QTextBlock line = document->findBlockByNumber(1);
    placeCaret(line.position() + 2);
    QScrollBar *bar = view->verticalScrollBar();
    bar->setValue(0);
    const QImage shownAtTop = grab();
    const QRect caretAtTop = view->cursorRect();

    int pages = 0;
    for (int value = 0; value <= bar->maximum(); value += bar->pageStep(), ++pages) {
        bar->setValue(value);
        view->viewport()->repaint();
    }
    ASSERT_GT(pages, 20);
    EXPECT_GT(layout->drawnBlocksKept(), 0);
    EXPECT_LE(layout->drawnBlocksKept(), NoteDocumentLayout::kDrawnBlocks);
    // Only blocks Qt asked about gained lines of their own, whatever was drawn.
    EXPECT_LE(linedBelowTheFirstPart(), linedAfterTheLoad + 20);

    // At the end: drawn from the layout's lines, then from the blocks' own, the same pixels.
    const QImage fromKept = grab();
    for (QTextBlock block = document->findBlockByNumber(layout->blockNumberAt(bar->value()));
         block.isValid() && document->documentLayout()->blockBoundingRect(block).top() < bar->value() + view->height();
         block = block.next())
        ASSERT_GT(block.layout()->lineCount(), 0);
    EXPECT_TRUE(grab() == fromKept);

    // Back at the top, whose drawn lines went long ago: laid out again in the same place,
    // with the same height.
    const qreal height = layout->documentSize().height();
    bar->setValue(0);
    EXPECT_TRUE(grab() == shownAtTop);
    EXPECT_EQ(layout->documentSize().height(), height);
    EXPECT_EQ(view->cursorRect(), caretAtTop);

    // A composition at the caret is drawn, moves the caret and lands as typed.
    sendPreedit(view, QStringLiteral("にほん"));
    view->viewport()->repaint();
    EXPECT_FALSE(grab() == shownAtTop);
    EXPECT_GT(view->cursorRect().left(), caretAtTop.left());
    sendCommit(view, QStringLiteral("日本"));
    type(QStringLiteral("go"));
    EXPECT_TRUE(document->findBlockByNumber(1).text().mid(2, 4) == QStringLiteral("日本go"));
    ASSERT_TRUE(pause());
    EXPECT_TRUE(markdownNow() == note);
}

// The first part ends at the divider above a tear-line. Whatever is typed on that divider
// or on the line above it, with or without the top-down load, the stored note reads back
// as the document, its divider included.
TEST_F(NoteLoadTest, typingOnTheDividerAtTheFirstPartsEndKeepsTheDividerInTheSavedNote)
{
    // The long note with a line of text above the divider the first part ends with.
    QString raw = longNote();
    const qsizetype end = NoteLoad::headEnd(raw);
    ASSERT_TRUE(end > 0 && raw.mid(end - 4, 4) == QStringLiteral("\n---"));
    raw.insert(end - 3, QStringLiteral("上の行\n"));
    const QString whole = JournalStorage::save(JournalStorage::load(raw));
    const QString shortNote = whole.left(NoteLoad::headEnd(whole));
    ASSERT_TRUE(shortNote.endsWith(QStringLiteral("\n上の行\n---")));
    const QString dashes(13, QChar(0x2014));

    enum Where { aboveEnd, dividerEnd, dividerStart };
    for (const bool topDown : {true, false}) {
        for (const Where where : {aboveEnd, dividerEnd, dividerStart}) {
            SCOPED_TRACE(testing::Message() << (topDown ? "top-down, " : "in one piece, ") << int(where));
            NoteLoad::setSlicesHeld(topDown);
            if (topDown) {
                ASSERT_NO_FATAL_FAILURE(openLoading(whole));
            } else {
                open(shortNote);
            }
            // The divider the first part ends with, and the line above it.
            QTextBlock divider = view->document()->lastBlock();
            while (divider.isValid() && divider.text() != dashes)
                divider = divider.previous();
            ASSERT_TRUE(divider.isValid());
            ASSERT_EQ(divider.previous().text(), QStringLiteral("上の行"));
            const QTextBlock above = divider.previous();
            placeCaret(where == aboveEnd       ? above.position() + above.length() - 1
                       : where == dividerEnd ? divider.position() + divider.length() - 1
                                               : divider.position());
            type(QStringLiteral("zq"));
            sendPreedit(view, QStringLiteral("にゅう"));
            sendPreedit(view, QString());
            composeInto(view, QStringLiteral("入"));
            ASSERT_TRUE(pause());
            if (topDown) {
                ASSERT_NO_FATAL_FAILURE(letTheRestIn());
            }
            coordinator->commitSave();

            EXPECT_TRUE(DocumentAdapter::read(*view->document()) == JournalStorage::load(note));
            EXPECT_TRUE(markdownNow() == note);
            // The divider is still there, right where it was: below the line above it,
            // or below what was typed before its dashes.
            const QString expected = where == aboveEnd       ? QStringLiteral("\n上の行zq入\n---")
                                     : where == dividerEnd ? QStringLiteral("\n上の行\n---\nzq入")
                                                             : QStringLiteral("\n上の行\nzq入\n---");
            EXPECT_TRUE(note.contains(expected)) << firstDifference(note, whole).toStdString();
            const QString before = topDown ? whole : shortNote;
            EXPECT_EQ(note.split(u'\n').count(QStringLiteral("---")), before.split(u'\n').count(QStringLiteral("---")));
            host.reset();
            NoteLoad::setSlicesHeld(false);
        }
    }
}

// The cards of a long note are made while it loads, but a picture's and a file's card look
// for their file only when first laid out, drawn or asked: a picture and a file that arrive
// after the load, at the end of the note where nothing laid their cards out, are shown as
// they are then, and the note saves exactly as read with what was typed.
TEST_F(NoteLoadTest, aPictureAndAFileArrivingAfterTheLoadAreFoundWhenTheirCardsAreFirstAsked)
{
    const QString dir = TestSupport::freshDir(QStringLiteral("late"));
    const QString picturePath = dir + QStringLiteral("/late.png");
    const QString filePath = dir + QStringLiteral("/late.txt");
    const QString pictureLine =
        QStringLiteral("![写真](") + QUrl::fromLocalFile(picturePath).toString(QUrl::FullyEncoded) + u')';
    const QString fileLine = QStringLiteral("[資料](") + QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded) + u')';
    const QString content = JournalStorage::save(
        JournalStorage::load(longNote() + u'\n' + pictureLine + QStringLiteral("\n\n") + fileLine + u'\n'));
    ASSERT_TRUE(content.contains(pictureLine) && content.contains(fileLine));

    ASSERT_NO_FATAL_FAILURE(openLoading(content));
    typeAtTop();
    sendPreedit(view, QStringLiteral("かな"));
    sendPreedit(view, QString()); // a composition cancelled
    ASSERT_NO_FATAL_FAILURE(letTheRestIn());

    // They arrive once everything is in; nothing has drawn the end of the note.
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(picturePath, "PNG"));
    QFile file(filePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(QByteArray(1234, 'x')), 1234);
    file.close();

    std::shared_ptr<ImageAttachment> image;
    std::shared_ptr<FileAttachment> linked;
    for (QTextBlock block = view->document()->lastBlock(); block.isValid() && !(image && linked);
         block = block.previous()) {
        if (block.begin().atEnd())
            continue;
        const BlockCardPtr card = CardFormat::cardOf(block.begin().fragment().charFormat());
        if (!image)
            image = std::dynamic_pointer_cast<ImageAttachment>(card);
        if (!linked)
            linked = std::dynamic_pointer_cast<FileAttachment>(card);
    }
    ASSERT_TRUE(image && linked);
    // Sized and shown as a card made now, with the file here, is.
    const ImageAttachment madeNow(image->image());
    EXPECT_EQ(image->bounds(640, 0), madeNow.bounds(640, 0));
    EXPECT_EQ(image->loadedImage().size(), QSize(400, 200));
    EXPECT_EQ(linked->detail(), FileSizeText::format(1234));

    // The whole note with what was typed, every card line as it was read.
    ASSERT_TRUE(pause());
    QString withoutTyped = note;
    withoutTyped.remove(QStringLiteral("key入"));
    EXPECT_EQ(firstDifference(withoutTyped, content), QString());
    EXPECT_TRUE(markdownNow() == note);
}

// While the rest goes in, the note is laid out as a long one, however few blocks it has so
// far: below the first part only what is drawn or asked about gets lines of its own, not
// every block of the first slices (which, while the note was still short, were each laid
// out in full as they went in, far below anything shown). Typing on the first screen, with an input method
// composing and giving up, lays out what it touches as before.
TEST_F(NoteLoadTest, theFirstSlicesBelowTheScreenAreNotLaidOutInFullAsTheyGoIn)
{
    openLoading(longNote());
    QTextDocument *document = view->document();
    const int firstPart = document->blockCount();
    ASSERT_LT(firstPart, NoteDocumentLayout::kEagerBlocks / 2);
    view->viewport()->repaint();
    typeAtTop();
    sendPreedit(view, QStringLiteral("やめ"));
    sendCommit(view, QString());
    letTheRestIn();
    ASSERT_GT(document->blockCount(), 2 * NoteDocumentLayout::kEagerBlocks);
    view->viewport()->repaint();

    // Below the first part, nothing is drawn: no block there holds lines of its own.
    int lined = 0;
    for (QTextBlock block = document->findBlockByNumber(firstPart);
         block.isValid() && block.blockNumber() < NoteDocumentLayout::kEagerBlocks; block = block.next())
        lined += block.layout()->lineCount() > 0 ? 1 : 0;
    EXPECT_EQ(lined, 0);
    EXPECT_TRUE(markdownNow().contains(QStringLiteral("key入")));
    EXPECT_FALSE(markdownNow().contains(QStringLiteral("やめ")));
}

// A note long in text but short in blocks is laid out in full once its load is over, as any
// note of its size: every block holds its lines.
TEST_F(NoteLoadTest, aLoadEndingWithFewBlocksLeavesThemAllLaidOut)
{
    QString content;
    for (const QString &line : longNote().split(u'\n')) {
        if (line.startsWith(QLatin1String("<!-- tear-line:")) && content.size() < NoteLoad::kTopDownChars + 64 * 1024)
            content += line + u'\n' + QString(1500, u'あ') + u'\n';
    }
    ASSERT_LT(JournalStorage::load(content).paragraphs.size(), NoteDocumentLayout::kEagerBlocks);
    openLoading(content);
    letTheRestIn();
    QTextDocument *document = view->document();
    const auto *layout = qobject_cast<const NoteDocumentLayout *>(document->documentLayout());
    ASSERT_NE(layout, nullptr);
    for (int i = 0; i < 50 && !layout->isComplete(); ++i)
        QTest::qWait(5);
    EXPECT_TRUE(layout->isComplete());
    int unlined = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        unlined += block.layout()->lineCount() == 0 ? 1 : 0;
    EXPECT_EQ(unlined, 0);
}

// A process at its limit of threads or address space cannot start the reading's thread: the
// note is read on the window's thread, and the load, typing through keys and an input
// method, the saves and the editor's end go on as with a thread, nothing lost and nothing
// waiting for a thread that never started. Run in a process of its own up to the exit (a
// code names what went wrong); a hang is cut short by an alarm.
TEST_F(NoteLoadTest, withNoThreadToBeHadTheNoteIsReadOnTheWindowsThreadWithNothingLost)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto loadWithNoThread = [this] {
        const QString content = longNote();
        // Qt's painting hands the rows of a large fill to a pool of threads of its own and
        // waits for them: at this limit it would wait for good, whatever the note's load
        // does. Its threads are made first (they stay for 30 s after their last use).
        {
            QImage picture(600, 600, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&picture);
            QLinearGradient gradient(0, 0, 600, 600);
            gradient.setColorAt(0, Qt::white);
            gradient.setColorAt(1, Qt::black);
            painter.fillRect(picture.rect(), gradient);
        }
        if (!TestSupport::leaveNoRoomForAThread(qint64(1) << 30))
            std::_Exit(10);
        alarm(60);
        open(content);
        if (!coordinator || !coordinator->isLoading())
            std::_Exit(11);
        typeAtTop();
        sendPreedit(view, QStringLiteral("へん"));
        sendPreedit(view, QString()); // a composition cancelled
        // A save while the rest is still to go in.
        if (!pause() || !coordinator->isLoading())
            std::_Exit(12);
        if (firstDifference(QString(note).remove(QStringLiteral("key入")), content) != QString())
            std::_Exit(13);
        NoteLoad::setSlicesHeld(false);
        for (int i = 0; i < 4000 && coordinator->isLoading(); ++i)
            QTest::qWait(5);
        if (coordinator->isLoading())
            std::_Exit(14);
        if (markdownNow() != note || !(DocumentAdapter::read(*view->document()) == JournalStorage::load(note)))
            std::_Exit(15);
        composeInto(view, QStringLiteral("後"));
        if (!pause() || firstDifference(QString(note).remove(QStringLiteral("key入後")), content) != QString())
            std::_Exit(16);
        host.reset();
        std::_Exit(0);
    };
    EXPECT_EXIT(loadWithNoThread(), ::testing::ExitedWithCode(0), "");
}
