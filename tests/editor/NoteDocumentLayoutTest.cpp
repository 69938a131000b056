#include "EditorHostFixture.h"

#include "../markdown/SampleJournal.h"
#include "editor/BlockHeightTree.h"
#include "editor/EditorSearchSession.h"
#include "editor/FontWarmup.h"
#include "editor/NoteDocumentLayout.h"
#include "editor/NotePaintPlan.h"
#include "markdown/JournalStorage.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTest>
#include <QTextLayout>

#include <random>

#include <gtest/gtest.h>

using namespace EditorTestSupport;

namespace {

// The view scrolled to `scroll`, as its viewport draws it.
QImage grab(QTextEdit &view, int scroll)
{
    view.verticalScrollBar()->setValue(scroll);
    QImage image(view.viewport()->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    view.viewport()->render(&image);
    return image;
}

// The journal view's build at its margins and `width`, on the note's own layout or Qt's.
DocumentAdapter::BuildOptions journalOptions(int width, bool ownLayout)
{
    DocumentAdapter::BuildOptions options;
    options.theme = NarveloTheme::tokyo;
    options.makeCard = CardFactory::maker();
    options.frameMargins = QMarginsF(kSideMargin, kTopMargin, kSideMargin, kTopMargin);
    options.textWidth = width;
    if (ownLayout)
        options.installLayout = [](QTextDocument &document) {
            document.setDocumentLayout(new NoteDocumentLayout(&document));
        };
    return options;
}

// The same journal in two views, one on Qt's layout and one on the note's own, at the
// journal view's margins; every edit goes to both.
class LayoutPair
{
public:
    explicit LayoutPair(const QString &journal, int width = 820, int height = 700)
    {
        for (int i = 0; i < 2; ++i) {
            m_documents[i] = DocumentAdapter::build(JournalStorage::load(journal), journalOptions(width, i == 1));
            m_views[i] = std::make_unique<QTextEdit>();
            m_views[i]->setFrameStyle(0);
            m_views[i]->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            m_views[i]->resize(width, height);
            m_views[i]->show();
            m_views[i]->setDocument(m_documents[i].get());
        }
        own().followScroll(ownView().verticalScrollBar());
    }

    QTextDocument &qtDocument() { return *m_documents[0]; }
    QTextDocument &ownDocument() { return *m_documents[1]; }
    QTextEdit &qtView() { return *m_views[0]; }
    QTextEdit &ownView() { return *m_views[1]; }
    NoteDocumentLayout &own() { return *qobject_cast<NoteDocumentLayout *>(ownDocument().documentLayout()); }

    template<typename Edit>
    void edit(const Edit &edit)
    {
        for (auto &document : m_documents) {
            QTextCursor cursor(document.get());
            edit(cursor);
        }
    }

    // Qt's view extrapolates its scroll range while Qt's layout is incomplete: its layout
    // finished and announced, both views have exact ranges.
    void settleQt()
    {
        QAbstractTextDocumentLayout *layout = qtDocument().documentLayout();
        emit layout->documentSizeChanged(layout->documentSize());
    }

    // Every block's rectangle and line count, the document's size and the scroll range.
    void expectSameBlocks(const char *when)
    {
        SCOPED_TRACE(when);
        settleQt();
        ASSERT_EQ(qtDocument().blockCount(), ownDocument().blockCount());
        const QAbstractTextDocumentLayout *qt = qtDocument().documentLayout();
        int failures = 0;
        QTextBlock mine = ownDocument().begin();
        for (QTextBlock theirs = qtDocument().begin(); theirs.isValid() && failures < 5;
             theirs = theirs.next(), mine = mine.next()) {
            const QRectF expected = qt->blockBoundingRect(theirs);
            const QRectF actual = own().blockBoundingRect(mine);
            if (expected != actual || theirs.layout()->lineCount() != mine.layout()->lineCount()) {
                ++failures;
                ADD_FAILURE() << "block " << theirs.blockNumber() << " \"" << theirs.text().left(30).toStdString()
                              << "\": Qt " << expected.x() << "," << expected.y() << " " << expected.width() << "x"
                              << expected.height() << ", own " << actual.x() << "," << actual.y() << " "
                              << actual.width() << "x" << actual.height();
            }
        }
        EXPECT_EQ(qt->documentSize(), own().documentSize());
        EXPECT_EQ(qtView().verticalScrollBar()->maximum(), ownView().verticalScrollBar()->maximum());
    }

    // Hit tests over the whole height: across the text column and both margins, in steps
    // that land on lines, between lines and in paragraph spacing.
    void expectSameHits(const char *when)
    {
        SCOPED_TRACE(when);
        const qreal height = qtDocument().documentLayout()->documentSize().height();
        const qreal xs[] = {0, 30, kSideMargin + 1, 150, 333.3, 600, 790};
        int failures = 0;
        std::mt19937 random(7);
        for (qreal y = -5; y < height + 20 && failures < 5; y += 3 + std::uniform_int_distribution<int>(0, 40)(random)) {
            for (qreal x : xs) {
                for (Qt::HitTestAccuracy accuracy : {Qt::FuzzyHit, Qt::ExactHit}) {
                    const int expected = qtDocument().documentLayout()->hitTest(QPointF(x, y), accuracy);
                    const int actual = own().hitTest(QPointF(x, y), accuracy);
                    if (expected != actual && ++failures <= 5)
                        ADD_FAILURE() << "hit at " << x << "," << y << " (accuracy " << accuracy << "): Qt "
                                      << expected << ", own " << actual;
                }
            }
        }
    }

    // The caret rectangle the views draw, at sample positions and several scroll values.
    void expectSameCarets(const char *when)
    {
        SCOPED_TRACE(when);
        settleQt();
        const int length = qtDocument().characterCount() - 1;
        const int maximum = qtView().verticalScrollBar()->maximum();
        int failures = 0;
        for (int scroll : {0, maximum / 3, maximum}) {
            qtView().verticalScrollBar()->setValue(scroll);
            ownView().verticalScrollBar()->setValue(scroll);
            for (int position = 0; position <= length && failures < 5; position += 1 + length / 97) {
                QTextCursor theirs(&qtDocument());
                theirs.setPosition(position);
                QTextCursor mine(&ownDocument());
                mine.setPosition(position);
                const QRect expected = qtView().cursorRect(theirs);
                const QRect actual = ownView().cursorRect(mine);
                if (expected != actual && ++failures <= 5)
                    ADD_FAILURE() << "caret at " << position << " scrolled " << scroll << ": Qt " << expected.x()
                                  << "," << expected.y() << " " << expected.height() << ", own " << actual.x() << ","
                                  << actual.y() << " " << actual.height();
            }
        }
    }

    void expectSameGeometry(const char *when)
    {
        expectSameBlocks(when);
        expectSameHits(when);
        expectSameCarets(when);
    }

private:
    std::unique_ptr<QTextDocument> m_documents[2];
    std::unique_ptr<QTextEdit> m_views[2];
};

QString journal(qsizetype bytes, quint32 seed = 11)
{
    return SampleJournal::Generator(seed).generate(bytes);
}

// The start of the first text paragraph at or after block `number`.
int textPositionFrom(const QTextDocument &document, int number)
{
    for (QTextBlock block = document.findBlockByNumber(number); block.isValid(); block = block.next()) {
        if (block.length() > 4 && !block.text().contains(QChar(kCardCharacter)))
            return block.position() + 2;
    }
    return document.characterCount() - 1;
}

// The edits a user makes, applied at the top, the middle and the end of the note.
void applyEdits(LayoutPair &pair)
{
    const QTextDocument &document = pair.qtDocument();
    const int count = document.blockCount();
    const int top = textPositionFrom(document, 1);
    const int middle = textPositionFrom(document, count / 2);
    const int end = document.characterCount() - 1;
    // Typing (from the end, so the earlier positions stay where they are).
    for (int at : {end, middle, top})
        pair.edit([at](QTextCursor &cursor) {
            cursor.setPosition(at);
            cursor.insertText(QStringLiteral("typed 入力した言葉 that wraps the line further and further along"));
        });
    // Return, then a deleted character joining two paragraphs back.
    pair.edit([top](QTextCursor &cursor) {
        cursor.setPosition(top);
        cursor.insertBlock();
    });
    pair.edit([middle](QTextCursor &cursor) {
        cursor.setPosition(middle);
        cursor.insertBlock();
        cursor.deletePreviousChar();
        cursor.deletePreviousChar();
    });
}

// A card paragraph copied in at the top and another removed in the middle.
void moveCards(LayoutPair &pair)
{
    const QTextDocument &document = pair.qtDocument();
    int card = -1;
    for (QTextBlock block = document.findBlockByNumber(document.blockCount() / 3); block.isValid(); block = block.next()) {
        if (block.text().contains(QChar(kCardCharacter))) {
            card = block.blockNumber();
            break;
        }
    }
    ASSERT_GE(card, 0);
    const int top = textPositionFrom(document, 1);
    pair.edit([card, top](QTextCursor &cursor) {
        const QTextBlock block = cursor.document()->findBlockByNumber(card);
        cursor.setPosition(block.position());
        cursor.setPosition(block.position() + block.length(), QTextCursor::KeepAnchor);
        const QTextDocumentFragment fragment = cursor.selection();
        cursor.setPosition(top);
        cursor.insertBlock();
        cursor.insertFragment(fragment);
    });
    pair.edit([card](QTextCursor &cursor) {
        const QTextBlock block = cursor.document()->findBlockByNumber(card + 2);
        cursor.setPosition(block.position());
        cursor.setPosition(block.position() + block.length(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    });
    // A paragraph's look changed in place (no text changed).
    pair.edit([](QTextCursor &cursor) {
        cursor.setPosition(cursor.document()->findBlockByNumber(3).position());
        QTextBlockFormat format = cursor.blockFormat();
        format.setTopMargin(format.topMargin() + 9);
        cursor.setBlockFormat(format);
    });
}


// A long journal whose build has begun with its first 40 paragraphs, as the load begins it;
// the rest goes in by `growing.append`.
struct GrowingJournal
{
    GrowingJournal(qsizetype bytes, quint32 seed)
        : options(journalOptions(820, true))
        , whole(JournalStorage::load(journal(bytes, seed)))
        , growing(options)
    {
        MdDoc head;
        head.paragraphs = whole.paragraphs.mid(0, 40);
        document = growing.start(head);
    }

    qsizetype count() const { return whole.paragraphs.size(); }
    NoteDocumentLayout &layout() const { return *qobject_cast<NoteDocumentLayout *>(document->documentLayout()); }

    // `to`, or the first place after it where the load may end a slice (not after a card or
    // an empty paragraph).
    qsizetype sliceEnd(qsizetype to) const
    {
        while (to < count() && (whole.paragraphs.at(to - 1).card || whole.paragraphs.at(to - 1).isEmpty()))
            ++to;
        return to;
    }

    const DocumentAdapter::BuildOptions options;
    const MdDoc whole;
    DocumentAdapter::GrowingBuild growing;
    std::unique_ptr<QTextDocument> document;
};

} // namespace

TEST(BlockHeightTree, PrefixSumsAndLookupsFollowSetsAndSplices)
{
    BlockHeightTree tree;
    EXPECT_EQ(tree.indexAt(0), -1);
    tree.assign({10, 0, 5, 20, 7});
    EXPECT_EQ(tree.total(), 42);
    EXPECT_EQ(tree.prefix(3), 15);
    // Offsets in each span; the empty span is skipped; past either end the nearest block.
    const std::pair<qint64, int> lookups[] = {{-3, 0}, {0, 0}, {9, 0}, {10, 2}, {14, 2}, {15, 3}, {41, 4}, {99, 4}};
    for (const auto &[offset, index] : lookups)
        EXPECT_EQ(tree.indexAt(offset), index) << offset;
    tree.set(1, 4);
    EXPECT_EQ(tree.prefix(3), 19);
    EXPECT_EQ(tree.indexAt(12), 1);
    tree.splice(1, 2, 3); // [10, 0, 0, 0, 20, 7]
    EXPECT_EQ(tree.size(), 6);
    EXPECT_EQ(tree.total(), 37);
    tree.set(3, 8);
    EXPECT_EQ(tree.prefix(4), 18);
    EXPECT_EQ(tree.indexAt(17), 3);
    // Against a plain sum at every index of a longer random tree.
    std::mt19937 random(3);
    std::vector<qint64> values(300);
    for (qint64 &value : values)
        value = std::uniform_int_distribution<int>(0, 500)(random);
    tree.assign(values);
    for (int k = 0; k < 200; ++k) {
        const int index = std::uniform_int_distribution<int>(0, 299)(random);
        values[size_t(index)] = std::uniform_int_distribution<int>(0, 500)(random);
        tree.set(index, values[size_t(index)]);
    }
    // A splice inside, then every value read back and every prefix summed.
    tree.splice(100, 7, 3);
    values.erase(values.begin() + 100, values.begin() + 107);
    values.insert(values.begin() + 100, 3, 0);
    values.resize(300, 0);
    tree.splice(296, 0, 4);
    ASSERT_EQ(tree.size(), 300);
    qint64 sum = 0;
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(tree.valueAt(i), values[size_t(i)]) << i;
        ASSERT_EQ(tree.prefix(i), sum) << i;
        if (values[size_t(i)] > 0) {
            ASSERT_EQ(tree.indexAt(sum), i) << i;
        }
        sum += values[size_t(i)];
    }
}

// A splice at the end (a long note's load appending, the last block cut) grows the tree in
// place: it must sum as one built afresh, from an empty tree on, at every size.
TEST(BlockHeightTree, SplicesAndAppendsAtTheEndSumAsATreeBuiltAfresh)
{
    std::mt19937 random(7);
    BlockHeightTree tree;
    tree.assign({});
    std::vector<qint64> values;
    for (int step = 0; step < 300; ++step) {
        const int removed = std::uniform_int_distribution<int>(0, std::min<int>(3, int(values.size())))(random);
        const int inserted = std::uniform_int_distribution<int>(0, 9)(random);
        const int index = int(values.size()) - removed;
        // Every other step the new values go on the end one by one (a long note's load).
        const bool appending = step % 2 == 1;
        tree.splice(index, removed, appending ? 0 : inserted);
        values.resize(size_t(index));
        values.resize(size_t(index + inserted), 0);
        // The new blocks learn their extents, as the layout sets them.
        for (int i = index; i < index + inserted; ++i) {
            values[size_t(i)] = std::uniform_int_distribution<int>(0, 500)(random);
            if (appending)
                tree.append(values[size_t(i)]);
            else
                tree.set(i, values[size_t(i)]);
        }
        ASSERT_EQ(tree.size(), int(values.size()));
        qint64 sum = 0;
        for (int i = 0; i <= int(values.size()); ++i) {
            ASSERT_EQ(tree.prefix(i), sum) << "step " << step << " index " << i;
            if (i < int(values.size())) {
                ASSERT_EQ(tree.valueAt(i), values[size_t(i)]) << "step " << step << " index " << i;
                sum += values[size_t(i)];
            }
        }
        ASSERT_EQ(tree.total(), sum);
    }
}

TEST(NoteDocumentLayout, ASmallNoteMatchesQtsLayoutBeforeAndAfterEdits)
{
    LayoutPair pair(journal(40'000));
    ASSERT_LE(pair.ownDocument().blockCount(), NoteDocumentLayout::kEagerBlocks);
    EXPECT_TRUE(pair.own().isComplete()); // laid out in full right away
    pair.expectSameGeometry("loaded");
    applyEdits(pair);
    EXPECT_TRUE(pair.own().isComplete());
    pair.expectSameGeometry("typed");
    moveCards(pair);
    pair.expectSameGeometry("cards moved");
}

TEST(NoteDocumentLayout, ALargeNoteMatchesQtsLayoutOnceLaidOutAndAfterEdits)
{
    LayoutPair pair(journal(160'000, 5));
    ASSERT_GT(pair.ownDocument().blockCount(), NoteDocumentLayout::kEagerBlocks);
    EXPECT_FALSE(pair.own().isComplete()); // the rest comes in the background
    pair.own().layOutAll();
    pair.expectSameGeometry("laid out");
    // Edits lay out only what they change, and nothing ends up misplaced.
    applyEdits(pair);
    EXPECT_TRUE(pair.own().isComplete());
    pair.expectSameGeometry("typed");
    moveCards(pair);
    pair.expectSameGeometry("cards moved");
}

// Looks in fonts no other test shapes: two sizes, one of them in two colours.
QList<QTextCharFormat> unusualLooks()
{
    QTextCharFormat large;
    large.setFontPointSize(37.25);
    QTextCharFormat red = large;
    red.setForeground(Qt::red);
    QTextCharFormat larger;
    larger.setFontPointSize(41.5);
    return {large, red, larger};
}

// Each font is shaped once per script a process, whichever document asked for it.
TEST(FontWarmup, EachFontAndScriptIsShapedOnceAProcess)
{
    QTextCharFormat small;
    small.setFontPointSize(5.75);
    QTextCharFormat alsoSmall = small;
    alsoSmall.setFontUnderline(true); // a font of its own
    FontWarmup first({small, alsoSmall}, QFont(QStringLiteral("Noto Sans CJK JP")));
    int steps = 0;
    while (first.step())
        ++steps;
    EXPECT_TRUE(first.isDone());
    EXPECT_EQ(steps, 8) << "two fonts, four scripts each";
    FontWarmup again({small}, QFont(QStringLiteral("Noto Sans CJK JP")));
    EXPECT_FALSE(again.step());
}

TEST(NoteDocumentLayout, TheBackgroundPassFinishesInSlicesAndMatchesQtsLayout)
{
    LayoutPair pair(journal(160'000, 9));
    ASSERT_FALSE(pair.own().isComplete());
    // The note's fonts are made ready by the same pass, before its slices.
    pair.own().warmFonts(std::make_unique<FontWarmup>(unusualLooks(), pair.ownDocument().defaultFont()));
    // What the view shows at the top is right before the background pass has run.
    const int visible = pair.own().blockNumberAt(700);
    for (QTextBlock block = pair.qtDocument().begin(); block.blockNumber() <= visible; block = block.next())
        ASSERT_EQ(pair.qtDocument().documentLayout()->blockBoundingRect(block),
                  pair.own().blockBoundingRect(pair.ownDocument().findBlockByNumber(block.blockNumber())));
    // An edit while the pass runs.
    applyEdits(pair);
    for (int i = 0; i < 10'000 && !pair.own().isComplete(); ++i)
        QCoreApplication::processEvents();
    ASSERT_TRUE(pair.own().isComplete());
    EXPECT_GT(pair.own().longestSliceNs(), 0);
    EXPECT_FALSE(FontWarmup(unusualLooks(), pair.ownDocument().defaultFont()).step()) << "the fonts were not made ready";
    pair.expectSameBlocks("after the background pass");
    pair.expectSameHits("after the background pass");
}

TEST(NoteDocumentLayout, BlocksMeasuredInTheBackgroundKeepNoLinesUntilAskedThenMatchQtsLayout)
{
    LayoutPair pair(journal(160'000, 23), 600, 900);
    for (int i = 0; i < 10'000 && !pair.own().isComplete(); ++i)
        QCoreApplication::processEvents();
    ASSERT_TRUE(pair.own().isComplete());
    // The lower half is off screen: measured, its lines not kept.
    const int count = pair.ownDocument().blockCount();
    int withLines = 0;
    for (QTextBlock block = pair.ownDocument().findBlockByNumber(count / 2); block.isValid(); block = block.next())
        withLines += block.layout()->lineCount() > 0 ? 1 : 0;
    EXPECT_EQ(withLines, 0);
    // Each way of asking makes them again, the same as Qt's: a caret, a paint, a hit test.
    pair.expectSameCarets("carets in blocks only measured");
    const int maximum = pair.qtView().verticalScrollBar()->maximum();
    for (int scroll : {maximum / 2 + 77, maximum - 450})
        EXPECT_TRUE(grab(pair.qtView(), scroll) == grab(pair.ownView(), scroll)) << "scrolled to " << scroll;
    pair.expectSameHits("hits in blocks only measured");
    pair.expectSameBlocks("every block asked for");
}

// In a long note the background pass measures what is near the view and then rests: far
// blocks keep their estimates until the view comes near them; a jump lays out the place it
// lands on, not everything above it.
TEST(NoteDocumentLayout, InALongNoteTheBackgroundPassStaysNearTheView)
{
    const DocumentAdapter::BuildOptions options = journalOptions(820, true);
    std::unique_ptr<QTextDocument> document = DocumentAdapter::build(JournalStorage::load(journal(900'000, 5)), options);
    QTextEdit view;
    view.setFrameStyle(0);
    view.resize(820, 700);
    view.show();
    view.setDocument(document.get());
    auto &layout = *qobject_cast<NoteDocumentLayout *>(document->documentLayout());
    QScrollBar *bar = view.verticalScrollBar();
    layout.followScroll(bar);
    const int count = document->blockCount();
    ASSERT_GT(count, 4 * NoteDocumentLayout::kNearBlocks);
    const auto settle = [] {
        for (int i = 0; i < 2000; ++i)
            QCoreApplication::processEvents();
    };
    const auto laidOut = [&](int from, int to) {
        int n = 0;
        for (int i = from; i < to; ++i)
            n += layout.isLaidOut(i) ? 1 : 0;
        return n;
    };
    settle();
    EXPECT_EQ(laidOut(0, NoteDocumentLayout::kNearBlocks), NoteDocumentLayout::kNearBlocks);
    EXPECT_EQ(laidOut(2 * NoteDocumentLayout::kNearBlocks, count), 0) << "measured far from the view";
    EXPECT_FALSE(layout.isComplete());

    // Scrolled far down: the pass follows, and the text on screen stays where it is while
    // the blocks above it are measured.
    bar->setValue(bar->maximum() * 3 / 4);
    view.viewport()->repaint();
    const int anchor = layout.blockNumberAt(bar->value());
    const QTextBlock block = document->findBlockByNumber(anchor);
    const qreal onScreen = layout.blockBoundingRect(block).top() - bar->value();
    settle();
    EXPECT_EQ(laidOut(anchor - NoteDocumentLayout::kNearBlocks, anchor + NoteDocumentLayout::kNearBlocks),
              2 * NoteDocumentLayout::kNearBlocks);
    EXPECT_NEAR(layout.blockBoundingRect(block).top() - bar->value(), onScreen, 1.0);
    const int between = (NoteDocumentLayout::kNearBlocks + anchor - NoteDocumentLayout::kNearBlocks) / 2;
    EXPECT_FALSE(layout.isLaidOut(between));

    // A jump's layout from a place: that block and the screen below it, nothing above.
    const int target = count - 10;
    const qreal top = layout.blockBoundingRect(document->findBlockByNumber(target)).top();
    layout.layOutFrom(target, top + 700);
    EXPECT_TRUE(layout.isLaidOut(target));
    EXPECT_FALSE(layout.isLaidOut(between));
}

// A search's highlight is drawn from the lines the view draws the blocks with: scrolled
// down a long note screen by screen with a common letter highlighted, the highlight lies
// where it lies on Qt's own layout, and no block is given lines of its own (Qt keeps that
// object for as long as the block lives: a note scrolled end to end with a search open kept
// one behind every block drawn with a hit). Typed on through the input method, the edited
// line's highlight follows as on Qt's layout.
TEST(NoteDocumentLayout, AHighlightDrawnDownALongNoteGivesNoBlockLinesOfItsOwn)
{
    LayoutPair pair(journal(160'000, 17));
    ASSERT_GT(pair.ownDocument().blockCount(), NoteDocumentLayout::kEagerBlocks);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pair.qtView()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pair.ownView()));
    EditorSearchSession sessions[2];
    QTextEdit *views[2] = {&pair.qtView(), &pair.ownView()};
    for (int i = 0; i < 2; ++i) {
        sessions[i].setView(views[i]);
        ASSERT_GT(sessions[i].applyHighlight(QStringLiteral("e"), 0, false), 1000);
    }
    pair.own().layOutAll();
    pair.settleQt();
    QScrollBar *bars[2] = {pair.qtView().verticalScrollBar(), pair.ownView().verticalScrollBar()};
    ASSERT_EQ(bars[0]->maximum(), bars[1]->maximum());
    int screensWithHits = 0;
    const auto expectSameHighlight = [&](const char *when) {
        SCOPED_TRACE(when);
        const QList<SearchHighlight::Primitive> theirs = sessions[0].highlight().visiblePrimitives();
        const QList<SearchHighlight::Primitive> mine = sessions[1].highlight().visiblePrimitives();
        screensWithHits += theirs.isEmpty() ? 0 : 1;
        ASSERT_EQ(theirs.size(), mine.size());
        for (qsizetype k = 0; k < theirs.size(); ++k) {
            EXPECT_EQ(theirs[k].rect, mine[k].rect) << k;
            EXPECT_EQ(theirs[k].hit, mine[k].hit) << k;
        }
    };

    const int before = pair.own().ownLinesMade();
    const int maximum = bars[0]->maximum();
    for (int value = 0; value <= maximum; value += std::max(1, maximum / 60)) {
        for (int i = 0; i < 2; ++i) {
            bars[i]->setValue(value);
            views[i]->viewport()->repaint();
        }
        expectSameHighlight("scrolled");
    }
    EXPECT_GT(screensWithHits, 30);
    EXPECT_LE(pair.own().ownLinesMade() - before, 2) << "blocks given lines of their own by the highlight";

    // A highlighted line on screen typed on through the input method, in both views.
    for (int i = 0; i < 2; ++i)
        bars[i]->setValue(maximum / 2);
    const QTextBlock shown = NotePaintPlan::blockAt(pair.ownDocument(), bars[1]->value() + 100);
    for (int i = 0; i < 2; ++i) {
        QTextCursor caret(views[i]->document()->findBlockByNumber(shown.blockNumber()));
        views[i]->setTextCursor(caret);
        views[i]->setFocus();
        sendPreedit(views[i], QStringLiteral("えええ"));
    }
    expectSameHighlight("composing");
    for (int i = 0; i < 2; ++i)
        sendCommit(views[i], QStringLiteral("ええ e "));
    expectSameHighlight("committed");
    for (int i = 0; i < 2; ++i) {
        sendPreedit(views[i], QStringLiteral("え"));
        sendPreedit(views[i], QString());
        views[i]->viewport()->repaint();
    }
    expectSameHighlight("cancelled");
    EXPECT_EQ(pair.qtDocument().toPlainText(), pair.ownDocument().toPlainText());
}

// Scrolled a long way, the view's drawn lines of blocks long gone by are dropped; once the
// drawing has been quiet a moment the freed memory is handed back to the system, once, not
// while the view keeps scrolling nor again and again while nothing happens.
TEST(NoteDocumentLayout, FreedMemoryIsHandedBackOnceScrollingStops)
{
    LayoutPair pair(journal(400'000, 7));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pair.ownView()));
    NoteDocumentLayout &layout = pair.own();
    QScrollBar *bar = pair.ownView().verticalScrollBar();
    layout.layOutAll();
    // Scrolled until drawn lines were dropped, and a few screens on (no event is handled
    // meanwhile, so no timer can fire).
    int drops = 0;
    for (int value = 0, kept = 0, after = 0; value <= bar->maximum() && after < 5; value += bar->pageStep()) {
        bar->setValue(value);
        pair.ownView().viewport()->repaint();
        drops += layout.drawnBlocksKept() < kept ? 1 : 0;
        after += drops > 0 ? 1 : 0;
        kept = layout.drawnBlocksKept();
    }
    ASSERT_GT(drops, 0);
    EXPECT_EQ(layout.givesBack(), 0) << "while scrolling";
    QTest::qWait(NoteDocumentLayout::kGiveBackMs + 300);
    EXPECT_EQ(layout.givesBack(), 1);
    QTest::qWait(NoteDocumentLayout::kGiveBackMs + 300);
    EXPECT_EQ(layout.givesBack(), 1) << "again with nothing drawn";
    // A few more screens drawn from lines kept: nothing was dropped, nothing to hand back.
    bar->setValue(bar->value() - bar->pageStep());
    pair.ownView().viewport()->repaint();
    QTest::qWait(NoteDocumentLayout::kGiveBackMs + 300);
    EXPECT_EQ(layout.givesBack(), 1);
}

// A long note comes in slice by slice: the layout's own record of every block (its extent
// and the sums of the extents) stays a few integers a block, with little room spare, however
// many slices it grew in (a 10 MB journal has some 175,000 blocks).
TEST(NoteDocumentLayout, ALongNoteGrownInSlicesKeepsAFewBytesABlock)
{
    GrowingJournal note(900'000, 5);
    const qsizetype count = note.count();
    ASSERT_GT(count, 4 * NoteDocumentLayout::kEagerBlocks);
    NoteDocumentLayout &layout = note.layout();
    for (qsizetype from = 40; from < count;) {
        const qsizetype to = note.sliceEnd(std::min(count, from + 300));
        note.growing.append(note.whole, from, to);
        from = to;
    }
    note.growing.finish(true);
    ASSERT_EQ(note.document->blockCount(), count);
    EXPECT_LE(double(layout.blockDataBytes()) / double(count), 28.0);

    // The sums still place every block as a document built in one piece does.
    layout.layOutAll();
    std::unique_ptr<QTextDocument> built = DocumentAdapter::build(note.whole, note.options);
    auto &builtLayout = *qobject_cast<NoteDocumentLayout *>(built->documentLayout());
    builtLayout.layOutAll();
    for (const int number : {0, int(count) / 3, int(count) - 2}) {
        EXPECT_EQ(layout.blockBoundingRect(note.document->findBlockByNumber(number)),
                  builtLayout.blockBoundingRect(built->findBlockByNumber(number)))
            << number;
    }
    EXPECT_EQ(layout.documentSize(), builtLayout.documentSize());
}

// A long note's load appends slice after slice below the view. The block the next slice
// follows is unchanged: when it has only its estimate, it is left to the background pass
// rather than laid out once a slice.
TEST(NoteDocumentLayout, AnAppendLeavesTheEstimatedBlockItFollowsToTheBackgroundPass)
{
    GrowingJournal note(400'000, 7);
    const qsizetype count = note.count();
    ASSERT_GT(count, 3 * NoteDocumentLayout::kEagerBlocks);
    NoteDocumentLayout &layout = note.layout();

    // Two slices with no event between them: the background pass has not run.
    const qsizetype middle = note.sliceEnd(count / 2);
    note.growing.append(note.whole, 40, middle);
    const int firstSliceEnd = note.document->blockCount() - 1;
    ASSERT_FALSE(layout.isLaidOut(firstSliceEnd));
    note.growing.append(note.whole, middle, count);
    ASSERT_EQ(note.document->blockCount(), count);
    EXPECT_FALSE(layout.isLaidOut(firstSliceEnd));
    EXPECT_TRUE(layout.isLaidOut(0));

    // Drawn, it is laid out as a document built in one piece lays it out.
    note.growing.finish(true);
    std::unique_ptr<QTextDocument> built = DocumentAdapter::build(note.whole, note.options);
    const QTextBlock grown = note.document->findBlockByNumber(firstSliceEnd);
    const QTextBlock fresh = built->findBlockByNumber(firstSliceEnd);
    EXPECT_EQ(layout.blockBoundingRect(grown).height(), built->documentLayout()->blockBoundingRect(fresh).height());
    EXPECT_TRUE(layout.isLaidOut(firstSliceEnd));
}

TEST(NoteDocumentLayout, TheTextOnScreenStaysPutWhileEstimatesAboveItAreCorrected)
{
    LayoutPair pair(journal(200'000, 13));
    ASSERT_FALSE(pair.own().isComplete());
    QScrollBar *bar = pair.ownView().verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    // What the user sees was painted, so laid out: the blocks above are still estimates.
    QImage shown(pair.ownView().viewport()->size(), QImage::Format_ARGB32);
    pair.ownView().viewport()->render(&shown);
    const int anchor = pair.own().blockNumberAt(bar->value());
    const QTextBlock block = pair.ownDocument().findBlockByNumber(anchor);
    const qreal onScreen = pair.own().blockBoundingRect(block).top() - bar->value();
    for (int i = 0; i < 10'000 && !pair.own().isComplete(); ++i)
        QCoreApplication::processEvents();
    ASSERT_TRUE(pair.own().isComplete());
    EXPECT_NEAR(pair.own().blockBoundingRect(block).top() - bar->value(), onScreen, 1.0);
    EXPECT_EQ(pair.own().blockNumberAt(bar->value()), anchor);
}

TEST(NoteDocumentLayout, ItDrawsTheSamePixelsAsQtsLayout)
{
    LayoutPair pair(journal(30'000, 21), 600, 900);
    pair.own().layOutAll();
    pair.settleQt();
    // A selection over several paragraphs and a card.
    for (QTextEdit *view : {&pair.qtView(), &pair.ownView()}) {
        QTextCursor cursor(view->document());
        cursor.setPosition(textPositionFrom(*view->document(), 2));
        cursor.setPosition(textPositionFrom(*view->document(), 40), QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
    }
    const int maximum = pair.qtView().verticalScrollBar()->maximum();
    for (int scroll : {0, 333, maximum / 2, maximum}) {
        const QImage expected = grab(pair.qtView(), scroll);
        const QImage actual = grab(pair.ownView(), scroll);
        if (qEnvironmentVariableIsSet("NARVELO_LAYOUT_PIXELS")) {
            expected.save(QStringLiteral("/tmp/layout-qt-%1.png").arg(scroll));
            actual.save(QStringLiteral("/tmp/layout-own-%1.png").arg(scroll));
        }
        EXPECT_TRUE(expected == actual) << "scrolled to " << scroll;
    }
}

TEST(NoteDocumentLayout, ThePaintPlanFindsTheSameBlocksAsWithQtsLayout)
{
    LayoutPair pair(journal(160'000, 17));
    pair.own().layOutAll();
    const qreal height = pair.qtDocument().documentLayout()->documentSize().height();
    NotePaintPlan::BlockHint hint;
    for (qreal y = 0; y < height; y += 97.5) {
        const QTextBlock expected = NotePaintPlan::blockAt(pair.qtDocument(), y, &hint);
        const QTextBlock actual = NotePaintPlan::blockAt(pair.ownDocument(), y);
        ASSERT_EQ(expected.blockNumber(), actual.blockNumber()) << y;
    }
}

// A hidden view's note, changed as a whole (a new width), is laid out again only when asked.
// The first question deep in the note (a search highlight, a recolouring or a hit test
// finding its block) is answered where the blocks are laid out, not where the estimates
// put them; typing there afterwards, with keys and an input method, lands where it is hit.
TEST(NoteDocumentLayout, AHiddenViewsNoteFindsBlocksDeepInItWhereTheyAreLaidOut)
{
    struct Ask
    {
        double fraction; // of the note's height
        bool hitFirst; // a hit test asks first, otherwise the paint plan
    };
    for (const Ask ask : {Ask{0.7, false}, Ask{0.4, false}, Ask{0.9, true}}) {
        SCOPED_TRACE(ask.fraction);
        LayoutPair pair(journal(40'000, 17));
        pair.own().setView(&pair.ownView());
        pair.ownView().hide();
        for (QTextDocument *document : {&pair.qtDocument(), &pair.ownDocument()})
            document->setTextWidth(360);
        const int layouts = pair.own().wholeLayouts();
        const qreal y = pair.qtDocument().documentLayout()->documentSize().height() * ask.fraction;
        const QPointF point(kSideMargin + 40, y);
        const int hit = pair.qtDocument().documentLayout()->hitTest(point, Qt::FuzzyHit);
        if (ask.hitFirst) {
            EXPECT_EQ(pair.own().hitTest(point, Qt::FuzzyHit), hit);
        }
        EXPECT_EQ(NotePaintPlan::blockAt(pair.ownDocument(), y).blockNumber(),
                  NotePaintPlan::blockAt(pair.qtDocument(), y).blockNumber());
        EXPECT_EQ(pair.own().hitTest(point, Qt::FuzzyHit), hit);
        EXPECT_EQ(pair.own().wholeLayouts(), layouts + 1);

        // Typing at the hit: keys, a composition cancelled, one committed.
        pair.ownView().show();
        QTextCursor caret(&pair.ownDocument());
        caret.setPosition(hit);
        pair.ownView().setTextCursor(caret);
        QTest::keyClicks(&pair.ownView(), QStringLiteral("key"));
        sendPreedit(&pair.ownView(), QStringLiteral("へん"));
        sendPreedit(&pair.ownView(), QString());
        composeInto(&pair.ownView(), QStringLiteral("変"));
        QTextCursor same(&pair.qtDocument());
        same.setPosition(hit);
        same.insertText(QStringLiteral("key変"));
        EXPECT_EQ(pair.ownDocument().toPlainText(), pair.qtDocument().toPlainText());
        EXPECT_EQ(pair.ownDocument().findBlock(hit).text().indexOf(QStringLiteral("key変")),
                  hit - pair.ownDocument().findBlock(hit).position());
        EXPECT_EQ(NotePaintPlan::blockAt(pair.ownDocument(), y).blockNumber(),
                  NotePaintPlan::blockAt(pair.qtDocument(), y).blockNumber());
        pair.expectSameBlocks("typed");
    }
}

namespace {

class NoteLayoutInEditorTest : public EditorHostFixture
{
};

} // namespace

TEST_F(NoteLayoutInEditorTest, TheNoteViewUsesItsOwnLayoutUnlessSwitchedToQts)
{
    open(QStringLiteral("朝\n昼"));
    EXPECT_NE(qobject_cast<NoteDocumentLayout *>(view->document()->documentLayout()), nullptr);
    host.reset();
    qputenv("NARVELO_TEXT_LAYOUT", "qt");
    open(QStringLiteral("朝\n昼"));
    qunsetenv("NARVELO_TEXT_LAYOUT");
    EXPECT_EQ(qobject_cast<NoteDocumentLayout *>(view->document()->documentLayout()), nullptr);
}

TEST_F(NoteLayoutInEditorTest, ARemoteChangeOfALargeNoteKeepsCaretAndFirstVisibleLine)
{
    QStringList lines;
    for (int i = 0; i < 3000; ++i)
        lines << QStringLiteral("行 %1 の本文").arg(i);
    open(lines.join(u'\n'), false);
    auto *layout = qobject_cast<NoteDocumentLayout *>(view->document()->documentLayout());
    ASSERT_NE(layout, nullptr);
    ASSERT_FALSE(layout->isComplete());
    const int caret = text().indexOf(QStringLiteral("行 1500 "));
    placeCaret(caret);
    const int scroll = view->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    const int firstVisible = view->cursorForPosition(QPoint(20, 5)).blockNumber();

    lines[2900] = QStringLiteral("よそで変えた行");
    changeNoteFromOutside(lines.join(u'\n'));
    // The replaced document's background pass, still running until it is deleted, moves
    // nothing; the new one's keeps the line in place.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(text(), lines.join(u'\n'));
    EXPECT_EQ(view->textCursor().position(), caret);
    EXPECT_EQ(view->cursorForPosition(QPoint(20, 5)).blockNumber(), firstVisible);
}

// In a long note most blocks are drawn from lines the layout keeps for them. Whatever
// changes a block (its characters' format, its own format, its removal with a new block
// taking its place, the font, the width), those lines go: drawn from them again after the
// block lost its own, it looks as Qt's layout draws it.
TEST(NoteDocumentLayout, LinesKeptForDrawingFollowEachKindOfChange)
{
    LayoutPair pair(journal(160'000, 23), 600, 900);
    pair.own().layOutAll();
    pair.settleQt();
    const int scroll = pair.qtView().verticalScrollBar()->maximum() / 2;
    const int visible = pair.own().blockNumberAt(scroll + 100);
    const auto same = [&](const char *when) {
        pair.own().layOutAll();
        pair.settleQt();
        EXPECT_TRUE(grab(pair.qtView(), scroll) == grab(pair.ownView(), scroll)) << when;
        // Lines of their own for many blocks at the top, so that drawing there drops those
        // of the changed blocks: they are drawn next from the layout's lines.
        QTextBlock asked = pair.ownDocument().begin();
        for (int i = 0; i <= NoteDocumentLayout::kLinedBlocks && asked.isValid(); ++i, asked = asked.next())
            pair.own().blockBoundingRect(asked);
        grab(pair.ownView(), 0);
        ASSERT_EQ(pair.ownDocument().findBlockByNumber(visible).layout()->lineCount(), 0) << when;
        for (int at : {scroll, scroll + 333, 0})
            EXPECT_TRUE(grab(pair.qtView(), at) == grab(pair.ownView(), at)) << when << ", scrolled to " << at;
    };
    same("start");
    EXPECT_GT(pair.own().drawnBlocksKept(), 0);
    const int at = textPositionFrom(pair.qtDocument(), visible);
    pair.edit([at](QTextCursor &cursor) {
        cursor.setPosition(at);
        cursor.setPosition(at + 6, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setFontWeight(QFont::Black);
        format.setForeground(Qt::red);
        cursor.mergeCharFormat(format);
    });
    same("char format");
    pair.edit([at](QTextCursor &cursor) {
        cursor.setPosition(at);
        QTextBlockFormat format;
        format.setAlignment(Qt::AlignRight);
        format.setLeftMargin(40);
        cursor.mergeBlockFormat(format);
    });
    same("block format");
    const int below = textPositionFrom(pair.qtDocument(), visible + 3);
    pair.edit([at, below](QTextCursor &cursor) {
        cursor.setPosition(below);
        cursor.movePosition(QTextCursor::StartOfBlock);
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.setPosition(at);
        cursor.insertBlock();
        cursor.insertText(QStringLiteral("a new block, perhaps where the removed one was kept"));
    });
    same("block removed and added");
    for (QTextDocument *document : {&pair.qtDocument(), &pair.ownDocument()}) {
        QFont font = document->defaultFont();
        font.setPointSizeF(font.pointSizeF() + 3);
        document->setDefaultFont(font);
    }
    same("font");
    for (QTextDocument *document : {&pair.qtDocument(), &pair.ownDocument()})
        document->setTextWidth(520);
    same("width");
}
