#include "EditorTestSupport.h"

#include "editor/EditorSearchSession.h"
#include "editor/SearchHighlight.h"
#include "markdown/AttributeKeys.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTest>
#include <QTextEdit>

namespace {

using namespace EditorTestSupport;

QString textAt(const QTextDocument &document, int location, int length)
{
    QTextCursor cursor(const_cast<QTextDocument *>(&document));
    cursor.setPosition(location);
    cursor.setPosition(location + length, QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

QString manyLines(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(QStringLiteral("line %1 foo").arg(i, 3, 10, QChar(u'0')));
    return lines.join(u'\n');
}

class SearchHighlightTest : public ::testing::Test
{
protected:
    void load(const QString &markdown)
    {
        document = buildNote(markdown);
        view.setDocument(document.get());
        view.resize(500, 300);
        view.show();
        session.setView(&view);
        session.setAccentColor(accent);
        session.scrollToLocation = [this](int location, qreal margin) { scrolls.append({location, margin}); };
    }

    QList<int> paintedHits() const
    {
        QList<int> hits;
        for (const SearchHighlight::Primitive &p : session.highlight().visiblePrimitives()) {
            if (hits.isEmpty() || hits.last() != p.hit)
                hits.append(p.hit);
        }
        return hits;
    }

    const QColor accent = NarveloTheme(NarveloTheme::tokyo).accent();
    std::unique_ptr<QTextDocument> document;
    QTextEdit view;
    EditorSearchSession session;
    QList<std::pair<int, qreal>> scrolls;
};

TEST_F(SearchHighlightTest, PaintsOnlyTheVisibleHitsWithTheActiveOneInTheAccent)
{
    load(manyLines(400));
    EXPECT_EQ(session.applyHighlight(QStringLiteral(" FOO "), 1, false), 400);
    EXPECT_EQ(session.highlight().ranges().size(), 400);
    EXPECT_TRUE(scrolls.isEmpty());

    const QList<SearchHighlight::Primitive> primitives = session.highlight().visiblePrimitives();
    ASSERT_FALSE(primitives.isEmpty());
    EXPECT_LT(primitives.size(), 40); // a screenful, not the whole note
    const QRectF viewport(QPointF(0, 0), QSizeF(view.viewport()->size()));
    for (const SearchHighlight::Primitive &p : primitives) {
        EXPECT_TRUE(p.rect.intersects(viewport)) << p.hit;
        EXPECT_GT(p.rect.width(), 0);
        EXPECT_EQ(p.color, p.hit == 1 ? SearchHighlight::activeColor(accent) : SearchHighlight::hitColor()) << p.hit;
    }
    EXPECT_EQ(paintedHits().first(), 0);
    EXPECT_EQ(SearchHighlight::hitColor(), QColor(255, 204, 0, 115));
    EXPECT_EQ(SearchHighlight::activeColor(accent).alpha(), 140);

    // The rectangle covers the matched glyphs: "foo" starts after "line 000 ".
    const QTextBlock first = document->begin();
    const QTextLine line = first.layout()->lineAt(0);
    const QPointF origin = document->documentLayout()->blockBoundingRect(first).topLeft();
    EXPECT_NEAR(primitives.first().rect.left(), origin.x() + line.cursorToX(9), 0.5);
    EXPECT_NEAR(primitives.first().rect.right(), origin.x() + line.cursorToX(12), 0.5);

    // Scrolled to the end, the last hits are painted and the first ones are not. (The
    // test lays the whole note out so that the scroll range is final.)
    document->documentLayout()->documentSize();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    const QList<int> painted = paintedHits();
    ASSERT_FALSE(painted.isEmpty());
    EXPECT_EQ(painted.last(), 399);
    EXPECT_GT(painted.first(), 300);
}

// A one-letter query in a long note: the highlight keeps only the hits near the view, asks
// for more where the view goes, and typing in the editor while the search is open (keys,
// then a composition through the input method, committed or given up) moves or drops the
// kept hits, never leaving one at a stale place; the next search finds the typed letters too.
TEST_F(SearchHighlightTest, ALongNoteKeepsTheHitsNearTheViewThroughScrollingAndTyping)
{
    load(manyLines(5000)); // "line 000 foo": two "o" each
    ASSERT_EQ(session.applyHighlight(QStringLiteral("o"), 0, false), 10000);
    EXPECT_LT(session.highlight().keptRanges(), 10000);
    EXPECT_GT(session.highlight().keptRanges(), 0);
    EXPECT_EQ(paintedHits().first(), 0);

    // Far down: the hits there are asked for and numbered among all of them.
    document->documentLayout()->documentSize();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    const QList<int> painted = paintedHits();
    ASSERT_FALSE(painted.isEmpty());
    EXPECT_EQ(painted.last(), 9999);
    EXPECT_LT(session.highlight().keptRanges(), 10000);

    // Typing on a line in view while the search is open.
    auto everyKeptHitIsAnO = [&](const char *step) {
        SCOPED_TRACE(step);
        const QList<TextRange> kept = session.highlight().ranges();
        ASSERT_FALSE(kept.isEmpty());
        EXPECT_LT(kept.size(), 10000);
        for (const TextRange &range : kept)
            ASSERT_EQ(textAt(*document, int(range.start), int(range.length)).toLower(), QStringLiteral("o")) << range.start;
        EXPECT_FALSE(session.highlight().visiblePrimitives().isEmpty());
    };
    const QTextBlock line = document->findBlockByNumber(4990);
    QTextCursor caret(line);
    caret.setPosition(line.position() + 10); // inside the first "o" of "foo"
    view.setTextCursor(caret);
    view.setFocus();
    QTest::keyClicks(&view, QStringLiteral("O"));
    everyKeptHitIsAnO("a key inside a hit");
    sendPreedit(&view, QStringLiteral("お"));
    everyKeptHitIsAnO("composing");
    sendCommit(&view, QStringLiteral("oo"));
    everyKeptHitIsAnO("committed");
    // A composition given up leaves the text, and the kept hits, as they were.
    sendPreedit(&view, QStringLiteral("おお"));
    sendPreedit(&view, QString());
    everyKeptHitIsAnO("cancelled");

    // The next search finds the typed letters, the kept hits again asked for as painted.
    ASSERT_EQ(session.applyHighlight(QStringLiteral("o"), 0, false), 10003);
    EXPECT_EQ(paintedHits().last(), 10002);
}

TEST_F(SearchHighlightTest, BackgroundsArePaintedBehindTheText)
{
    load(manyLines(20));
    const QImage before = view.viewport()->grab().toImage();
    ASSERT_EQ(session.applyHighlight(QStringLiteral("foo"), 0, false), 20);
    const QList<SearchHighlight::Primitive> primitives = session.highlight().visiblePrimitives();
    ASSERT_GE(primitives.size(), 2);
    const QImage after = view.viewport()->grab().toImage();
    const qreal ratio = after.devicePixelRatio();

    // A corner of each hit's rectangle: plain background before, tinted after.
    auto corner = [&](const QImage &image, const QRectF &rect) {
        return image.pixelColor(QPointF((rect.left() + 1) * ratio, (rect.top() + 1) * ratio).toPoint());
    };
    const QColor plain = corner(before, primitives[1].rect);
    const QColor hit = corner(after, primitives[1].rect);
    const QColor active = corner(after, primitives[0].rect);
    EXPECT_NE(hit, plain);
    EXPECT_GT(hit.red(), 200);
    EXPECT_LT(hit.blue(), plain.blue() - 60); // yellow over the base colour
    EXPECT_NE(active, hit);                   // the accent, not the yellow
    // Outside every hit nothing changed.
    EXPECT_EQ(after.pixelColor(2, 2), before.pixelColor(2, 2));

    session.applyHighlight(QString(), 0, false);
    EXPECT_EQ(corner(view.viewport()->grab().toImage(), primitives[1].rect), plain);
}

TEST_F(SearchHighlightTest, ActiveIndexWrapsAndScrollsWithTheMargin)
{
    load(QStringLiteral("foo\nbar foo\nfoo\nfoo bar\nx foo"));
    const QList<RawSearchHit> expected = EditorSearch::collectSearchHits(u"foo", SearchIndex::build(*document));
    ASSERT_EQ(expected.size(), 5);

    EXPECT_EQ(session.applyHighlight(QStringLiteral("foo"), -1, true), 5);
    EXPECT_EQ(session.highlight().activeIndex(), 4);
    ASSERT_EQ(scrolls.size(), 1);
    EXPECT_EQ(scrolls[0], std::make_pair(int(expected[4].location), qreal(40)));

    EXPECT_EQ(session.applyHighlight(QStringLiteral("foo"), 5, true), 5);
    EXPECT_EQ(session.highlight().activeIndex(), 0);
    EXPECT_EQ(scrolls.last(), std::make_pair(int(expected[0].location), qreal(40)));

    // The same query and index again reuse the stored hits and only scroll.
    const RawSearchHit *stored = session.lastSearchHits().constData();
    EXPECT_EQ(session.applyHighlight(QStringLiteral("foo "), 5, true), 5);
    EXPECT_EQ(session.lastSearchHits().constData(), stored);
    EXPECT_EQ(scrolls.size(), 3);

    session.showSearchResult(2);
    EXPECT_EQ(session.lastSearchActiveIndex(), 2);
    EXPECT_EQ(session.highlight().activeIndex(), 2);
    EXPECT_EQ(scrolls.last(), std::make_pair(int(expected[2].location), qreal(40)));
}

TEST_F(SearchHighlightTest, BlankQueryAlwaysClears)
{
    load(QStringLiteral("foo\nfoo"));
    EXPECT_EQ(session.applyHighlight(QStringLiteral("foo"), 0, false), 2);
    EXPECT_EQ(session.applyHighlight(QStringLiteral("  \n"), 0, false), 0);
    EXPECT_TRUE(session.highlight().isEmpty());
    EXPECT_TRUE(session.lastSearchHits().isEmpty());
    EXPECT_EQ(session.lastSearchQuery(), QString());

    // Once more with the same blank query and index: still cleared, still 0.
    EXPECT_EQ(session.applyHighlight(QStringLiteral("foo"), 0, false), 2);
    EXPECT_EQ(session.applyHighlight(QString(), 0, false), 0);
    EXPECT_EQ(session.applyHighlight(QString(), 0, false), 0);
    EXPECT_TRUE(session.highlight().isEmpty());

    // A save forgets the stored query but leaves the highlight: a blank query with the
    // unchanged index must still clear it.
    EXPECT_EQ(session.applyHighlight(QStringLiteral("foo"), 0, false), 2);
    session.forgetQuery();
    session.showSearchResult(1);
    EXPECT_EQ(session.highlight().activeIndex(), 0);
    EXPECT_FALSE(session.highlight().isEmpty());
    EXPECT_EQ(session.applyHighlight(QString(), 0, false), 0);
    EXPECT_TRUE(session.highlight().isEmpty());
    EXPECT_TRUE(session.lastSearchHits().isEmpty());

    // With the stored query gone (a reload), showing a result does nothing.
    EXPECT_EQ(session.applyHighlight(QStringLiteral("foo"), 0, false), 2);
    session.reset();
    EXPECT_TRUE(session.highlight().isEmpty());
    EXPECT_FALSE(session.lastSearchQuery().has_value());
    session.showSearchResult(1);
    EXPECT_TRUE(session.highlight().isEmpty());
    EXPECT_TRUE(scrolls.isEmpty());
    EXPECT_TRUE(session.highlight().visiblePrimitives().isEmpty());
}

TEST_F(SearchHighlightTest, CardHitsCountButAreNotPainted)
{
    load(QStringLiteral("foo\n```\nfoo foo\n```\nlast foo"));
    EXPECT_EQ(session.applyHighlight(QStringLiteral("foo"), 1, true), 4);
    EXPECT_EQ(session.highlight().ranges().size(), 2);
    EXPECT_EQ(session.highlight().activeIndex(), -1); // the active hit is inside the card
    EXPECT_EQ(scrolls.last().first, cardPosition<CodeModel>(*document));
    EXPECT_EQ(session.applyHighlight(QStringLiteral("foo"), 3, false), 4);
    EXPECT_EQ(session.highlight().activeIndex(), 1);

    const QList<EditorSearchHit> rows = session.searchResults(QStringLiteral("foo"));
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[1].context, QStringLiteral("foo foo"));
    EXPECT_EQ(rows[2].matchStart, 4);
}

TEST_F(SearchHighlightTest, HitsFollowEditsAndDropTouchedOnes)
{
    load(QStringLiteral("ab foo cd foo\nfoo"));
    ASSERT_EQ(session.applyHighlight(QStringLiteral("foo"), 1, false), 3);
    EXPECT_EQ(session.highlight().ranges(), (QList<TextRange>{{3, 3}, {10, 3}, {14, 3}}));

    QTextCursor cursor(document.get());
    cursor.setPosition(0);
    cursor.insertText(QStringLiteral("xy")); // before every hit
    EXPECT_EQ(session.highlight().ranges(), (QList<TextRange>{{5, 3}, {12, 3}, {16, 3}}));
    EXPECT_EQ(session.highlight().activeIndex(), 1);

    cursor.setPosition(6);
    cursor.insertText(QStringLiteral("!")); // inside the first hit
    EXPECT_EQ(session.highlight().ranges(), (QList<TextRange>{{13, 3}, {17, 3}}));
    EXPECT_EQ(session.highlight().activeIndex(), 0);

    cursor.setPosition(16); // right after the active hit: it stays
    cursor.insertText(QStringLiteral("z"));
    EXPECT_EQ(session.highlight().ranges(), (QList<TextRange>{{13, 3}, {18, 3}}));

    cursor.setPosition(12);
    cursor.setPosition(14, QTextCursor::KeepAnchor); // a deletion over the active hit's start
    cursor.removeSelectedText();
    EXPECT_EQ(session.highlight().ranges(), (QList<TextRange>{{16, 3}}));
    EXPECT_EQ(session.highlight().activeIndex(), -1);

    // The text changed: the same query and index search again ("f!oo" is no hit).
    EXPECT_EQ(session.applyHighlight(QStringLiteral("foo"), 1, false), 1);
    EXPECT_EQ(session.highlight().ranges(), (QList<TextRange>{{16, 3}}));
}

// The panel's rows are made one at a time from the hits last highlighted, out of the text
// those hits were found in: an edit shows in the rows with the next highlight, never as a
// snippet cut from the new text at the old positions.
TEST_F(SearchHighlightTest, RowsAreMadeFromTheTextTheHitsWereFoundIn)
{
    load(manyLines(10));
    ASSERT_EQ(session.applyHighlight(QStringLiteral("foo"), 0, false), 10);
    EXPECT_EQ(session.searchHit(3), (EditorSearchHit{3, QStringLiteral("line 003 foo"), 9, 12, std::nullopt}));
    EXPECT_EQ(session.searchHit(10).index, -1);
    EXPECT_EQ(session.searchHit(-1).index, -1);

    QTextCursor cursor(document->findBlockByNumber(2));
    cursor.insertText(QStringLiteral("new "));
    EXPECT_EQ(session.searchHit(3).context, QStringLiteral("line 003 foo")) << "not yet highlighted again";
    ASSERT_EQ(session.applyHighlight(QStringLiteral("foo"), 0, false), 10);
    EXPECT_EQ(session.searchHit(2), (EditorSearchHit{2, QStringLiteral("new line 002 foo"), 13, 16, std::nullopt}));
    EXPECT_EQ(session.searchHit(3), (EditorSearchHit{3, QStringLiteral("line 003 foo"), 9, 12, std::nullopt}));

    // A text read again without a highlight (another query's rows) leaves no rows to cut
    // from stale positions.
    cursor.insertText(QStringLiteral("more "));
    session.searchResults(QStringLiteral("line"));
    EXPECT_EQ(session.searchHit(2).index, -1);
    session.applyHighlight(QStringLiteral(""), 0, false);
    EXPECT_EQ(session.searchHit(0).index, -1) << "a blank query has no rows";
}

// Another active hit repaints the hits' rectangles, not the whole view; a paint of part of
// the view computes the hits there alone.
TEST_F(SearchHighlightTest, AnotherActiveHitRepaintsTheHitsAlone)
{
    load(manyLines(400));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_EQ(session.applyHighlight(QStringLiteral("foo"), 0, false), 400);
    QCoreApplication::sendPostedEvents();

    struct PaintWatch : QObject
    {
        QRegion painted;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent *>(event)->region();
            return false;
        }
    } watch;
    view.viewport()->installEventFilter(&watch);
    session.applyHighlight(QStringLiteral("foo"), 2, false);
    QCoreApplication::sendPostedEvents();
    view.viewport()->removeEventFilter(&watch);

    const QList<SearchHighlight::Primitive> primitives = session.highlight().visiblePrimitives();
    ASSERT_GT(primitives.size(), 2);
    EXPECT_TRUE(watch.painted.contains(primitives[0].rect.toAlignedRect())) << "the old active hit";
    EXPECT_TRUE(watch.painted.contains(primitives[2].rect.toAlignedRect())) << "the new active hit";
    EXPECT_FALSE(watch.painted.contains(QPoint(2, int(primitives[2].rect.center().y()))))
        << "the text left of the hits is not painted again";

    const QRectF firstLine(QPointF(0, primitives[0].rect.top()), QSizeF(view.viewport()->width(), 1));
    const QList<SearchHighlight::Primitive> inFirstLine = session.highlight().primitivesIn(firstLine);
    ASSERT_EQ(inFirstLine.size(), 1);
    EXPECT_EQ(inFirstLine[0].hit, 0);
}

TEST_F(SearchHighlightTest, EditsWithUndoOffAreSeenToo)
{
    load(QStringLiteral("foo"));
    EXPECT_EQ(session.searchResults(QStringLiteral("foo")).size(), 1);
    EXPECT_EQ(session.applyHighlight(QStringLiteral("foo"), 0, false), 1);
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document.get());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral(" foo"));
    EXPECT_EQ(session.searchResults(QStringLiteral("foo")).size(), 2);
    EXPECT_EQ(session.applyHighlight(QStringLiteral("foo"), 0, false), 2);
}

// The session keeps its index up to date from the changed stretches; after any mix of
// edits its rows must equal a fresh search of the whole document.
TEST_F(SearchHighlightTest, KeptIndexMatchesAFreshSearchAfterEdits)
{
    load(QStringLiteral("foo\n```\nfoo bar\n```\n- [ ] foo task <!-- task -->\nplain foo\nlast"));
    const QStringList queries = {QStringLiteral("foo"), QStringLiteral("o"), QStringLiteral("bar"),
                                 QStringLiteral("o\np"), QStringLiteral("fo")};
    auto check = [&](const char *step) {
        SCOPED_TRACE(step);
        for (const QString &query : queries)
            ASSERT_EQ(session.searchResults(query), EditorSearch::searchResults(*document, query)) << query.toStdString();
    };
    check("loaded");

    const QDateTime d1(QDate(2025, 5, 1), QTime(8, 0), Qt::UTC);
    const QDateTime d2(QDate(2025, 5, 2), QTime(8, 0), Qt::UTC);
    auto dateBlock = [&](int number, const QDateTime &date) {
        QTextCursor c(document->findBlockByNumber(number));
        QTextBlockFormat f = c.blockFormat();
        f.setProperty(NoteKeys::noteDate.property, double(date.toMSecsSinceEpoch()));
        c.setBlockFormat(f);
    };
    QTextCursor cursor(document.get());

    // One change at a time, each followed by a search.
    dateBlock(0, d1);
    check("date on the first paragraph");
    cursor.setPosition(1);
    cursor.insertText(QStringLiteral("oo foo"));
    check("typed inside the first line");
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral(" foo\nnew foo line"));
    check("typed at the end");
    dateBlock(document->blockCount() - 1, d2);
    check("date on the last paragraph");

    // Several changes between two searches, far apart and overlapping.
    cursor.setPosition(0);
    cursor.insertText(QStringLiteral("x"));
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("y foo"));
    cursor.setPosition(3);
    cursor.setPosition(9, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    dateBlock(2, d2);
    check("a batch of edits");
    EXPECT_EQ(session.fullIndexReads(), 1) << "edits must be read from their stretch";

    // A card replaced by another, a card deleted, a card inserted.
    const int code = cardPosition<CodeModel>(*document);
    ASSERT_GE(code, 0);
    cursor.setPosition(code);
    cursor.setPosition(code + 1, QTextCursor::KeepAnchor);
    cursor.insertText(QString(QChar::ObjectReplacementCharacter),
                      CardFormat::forCard(BlockCard::create(CodeModel{QStringLiteral("o bar o"), QString()})));
    check("card replaced");
    const int task = cardPosition<TaskModel>(*document);
    ASSERT_GE(task, 0);
    cursor.setPosition(task);
    cursor.setPosition(task + 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    check("card deleted");
    cursor.setPosition(0);
    cursor.insertText(QString(QChar::ObjectReplacementCharacter),
                      CardFormat::forCard(BlockCard::create(CodeModel{QStringLiteral("foo"), QString()})));
    cursor.insertBlock();
    check("card inserted at the start");

    // Joining and splitting paragraphs, then undo all the way back.
    cursor.setPosition(document->findBlockByNumber(1).position());
    cursor.deletePreviousChar();
    cursor.insertBlock();
    cursor.insertBlock();
    check("paragraphs joined and split");
    while (document->isUndoAvailable())
        document->undo();
    check("undone");
    EXPECT_EQ(session.fullIndexReads(), 1);

    // Everything replaced.
    document->setPlainText(QStringLiteral("foo\nbar foo"));
    check("replaced");
}

TEST_F(SearchHighlightTest, ReloadAndAnotherDocumentClear)
{
    load(QStringLiteral("foo\nfoo"));
    ASSERT_EQ(session.applyHighlight(QStringLiteral("foo"), 0, false), 2);
    document->setPlainText(QStringLiteral("foo again"));
    EXPECT_TRUE(session.highlight().isEmpty());

    ASSERT_EQ(session.applyHighlight(QStringLiteral("foo"), 0, false), 1);
    auto other = buildNote(QStringLiteral("foo"));
    view.setDocument(other.get());
    EXPECT_TRUE(session.highlight().visiblePrimitives().isEmpty());
    // The next highlight finds the view's new document.
    EXPECT_EQ(session.applyHighlight(QStringLiteral("foo"), 0, false), 1);
    EXPECT_EQ(session.highlight().visiblePrimitives().size(), 1);
    view.setDocument(document.get());
}

TEST_F(SearchHighlightTest, SearchAndHighlightLayOutNoMoreThanTheScreen)
{
    load(manyLines(5000));
    const QTextBlock last = document->lastBlock();
    ASSERT_EQ(last.layout()->lineCount(), 0) << "the view laid the whole note out by itself";

    EXPECT_EQ(session.searchResults(QStringLiteral("foo")).size(), 5000);
    EXPECT_EQ(session.applyHighlight(QStringLiteral("foo"), -1, false), 5000);
    EXPECT_FALSE(session.highlight().visiblePrimitives().isEmpty());
    view.viewport()->grab();
    EXPECT_EQ(last.layout()->lineCount(), 0);
}

TEST_F(SearchHighlightTest, PrepareReadsTheIndexOnce)
{
    load(QStringLiteral("foo\nbar"));
    EXPECT_EQ(session.fullIndexReads(), 0);
    session.prepare();
    EXPECT_EQ(session.fullIndexReads(), 1);
    EXPECT_EQ(session.searchResults(QStringLiteral("foo")).size(), 1);
    EXPECT_EQ(session.applyHighlight(QStringLiteral("bar"), 0, false), 1);
    EXPECT_EQ(session.fullIndexReads(), 1);
    session.reset();
    EXPECT_EQ(session.searchResults(QStringLiteral("foo")).size(), 1);
    EXPECT_EQ(session.fullIndexReads(), 2);
}

TEST_F(SearchHighlightTest, WithoutAViewNothingIsFound)
{
    EditorSearchSession lonely;
    EXPECT_EQ(lonely.applyHighlight(QStringLiteral("foo"), 0, true), 0);
    EXPECT_TRUE(lonely.searchResults(QStringLiteral("foo")).isEmpty());
    lonely.showSearchResult(0);
    lonely.prepare();
    EXPECT_EQ(lonely.fullIndexReads(), 0);
}

} // namespace
