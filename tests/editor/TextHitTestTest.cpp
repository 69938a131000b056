/*
 * Tests how TextHitTest maps a point in the laid-out note to a character index, finds the card
 * behind an object character, and finds the to-do box zone of a paragraph. It also checks the date
 * zone on a tear line. Notes come from buildNote. Points are taken from the Qt layout's own cursor
 * positions, so the cases sit on real character boundaries whatever the font.
 */
#include "EditorTestSupport.h"

#include "editor/TextHitTest.h"

#include <QTextLayout>

#include <gtest/gtest.h>

using namespace EditorTestSupport;

namespace {

// The x of the boundary before `position` and the y of the middle of its line.
QPointF boundaryPoint(const QTextDocument &document, int position)
{
    const QTextBlock block = document.findBlock(position);
    const QTextLayout *layout = block.layout();
    const QTextLine line = layout->lineForTextPosition(position - block.position());
    return {layout->position().x() + line.cursorToX(position - block.position()),
            layout->position().y() + line.y() + line.height() / 2};
}

} // namespace

// On "abc", a point inside either half of "b" names index 1, and a point left of the line names 0.
// A point right of the line's end, or just past "c", names 2, the last character, and never the
// line end at 3.
TEST(TextHitTest, PointsNameTheCharacterUnderOrNearest)
{
    const auto document = buildNote(QStringLiteral("abc\n次の行"));
    const QPointF b = boundaryPoint(*document, 1);
    const QPointF c = boundaryPoint(*document, 2);
    const QPointF end = boundaryPoint(*document, 3);
    struct Case
    {
        const char *what;
        QPointF point;
        int index;
    };
    const Case cases[] = {
        {"left half of b", QPointF(b.x() + 1, b.y()), 1},
        {"right half of b", QPointF(c.x() - 1, b.y()), 1},
        {"left of the line", QPointF(0, b.y()), 0},
        {"right of the line's end", QPointF(700, b.y()), 2},
        {"just past the last character", QPointF(end.x() + 1, b.y()), 2},
    };
    for (const Case &k : cases)
        EXPECT_EQ(TextHitTest::charIndexAt(*document, k.point), k.index) << k.what;
}

TEST(TextHitTest, BothHalvesOfACardAndTheSpaceRightOfItNameTheCard)
{
    const auto document = buildNote(QStringLiteral("前\n| a | b |\n| --- | --- |\n| 1 | 2 |\n後"));
    const int position = cardPosition<TableModel>(*document);
    ASSERT_GT(position, 0);
    const QRectF rect = TextHitTest::cardRect(*document, position);
    ASSERT_GT(rect.width(), 100);
    ASSERT_GT(rect.height(), 20);
    // The card fills its line: its top is its line's top, its left the text column's.
    EXPECT_DOUBLE_EQ(rect.left(), kSideMargin);
    // Points at the card's left quarter and right quarter, 5 pixels past its right edge, and one
    // pixel in from its top-left corner must all name the card's position.
    const QPointF points[] = {
        {rect.left() + rect.width() / 4, rect.center().y()},
        {rect.right() - rect.width() / 4, rect.center().y()},
        {rect.right() + 5, rect.center().y()},
        {rect.left() + 1, rect.top() + 1},
    };
    for (const QPointF &point : points) {
        const int index = TextHitTest::charIndexAt(*document, point);
        EXPECT_EQ(index, position) << point.x() << "," << point.y();
        const BlockCardPtr card = TextHitTest::cardAt(*document, index);
        ASSERT_TRUE(card);
        EXPECT_TRUE(std::holds_alternative<TableModel>(card->model()));
    }
}

TEST(TextHitTest, OnlyACardCharacterIsACard)
{
    // A literal U+FFFC in the text travels as a stand-in and is no card.
    const auto document = buildNote(QStringLiteral("x\uFFFCy\n![p](file:///tmp/p.png)\n"));
    const int card = cardPosition<ImageCard>(*document);
    ASSERT_GE(card, 0);
    EXPECT_TRUE(TextHitTest::cardAt(*document, card));
    // Indices 0 to 3 cover "x", the literal U+FFFC, "y" and the paragraph end. The list also
    // covers -1, the document's final character and a position past the end. None of them may
    // yield a card.
    for (int index : {-1, 0, 1, 2, 3, document->characterCount() - 1, document->characterCount() + 5})
        EXPECT_FALSE(TextHitTest::cardAt(*document, index)) << index;
    // The document's final character is not text for hit testing.
    EXPECT_FALSE(TextHitTest::isInText(*document, document->characterCount() - 1));
}

TEST(TextHitTest, ToDoBoxIsTheGlyphAndTheTabAfterIt)
{
    const auto document = buildNote(QStringLiteral("- [ ] 電話する\n- [x] 予約\n- 牛乳\n本文\t本文"));
    const QTextBlock open = document->findBlockByNumber(0);
    const QTextBlock ticked = document->findBlockByNumber(1);
    const QTextBlock bullet = document->findBlockByNumber(2);
    const QTextBlock plain = document->findBlockByNumber(3);
    // buildNote turns "- [ ]" into a box glyph followed by a tab, and the cases below rely on
    // that.
    ASSERT_EQ(open.text().left(2), QStringLiteral("☐\t"));
    struct Case
    {
        int index;
        std::optional<int> paragraph;
    };
    // The glyph and the tab after it both map to the paragraph's start, and the item text does
    // not. A bullet item, a plain paragraph, -1 and the final character have no box.
    const Case cases[] = {
        {open.position(), open.position()},          // the box
        {open.position() + 1, open.position()},      // the tab after it
        {open.position() + 2, std::nullopt},         // the item text
        {ticked.position(), ticked.position()},
        {ticked.position() + 1, ticked.position()},
        {bullet.position(), std::nullopt},            // a bullet is no box
        {plain.position(), std::nullopt},
        {-1, std::nullopt},
        {document->characterCount() - 1, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TextHitTest::todoBoxAt(*document, c.index), c.paragraph) << c.index;

    // A box paragraph whose tab was deleted has no box zone.
    QTextCursor cursor(document.get());
    cursor.setPosition(open.position() + 1);
    cursor.deleteChar();
    EXPECT_EQ(TextHitTest::todoBoxAt(*document, open.position()), std::nullopt);
}

TEST(TextHitTest, TearLineDateZoneIsTheRightMost120Pixels)
{
    // The zone keeps the rect's top and height and spans its right 120 pixels: 65 + 600 = 665 at
    // the right edge, so the zone starts at 665 - 120 = 545.
    const QRectF zone = TextHitTest::tearLineDateZone(QRectF(65, 40, 600, 30));
    EXPECT_EQ(zone, QRectF(545, 40, 120, 30));
}
