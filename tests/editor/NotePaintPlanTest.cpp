#include "EditorTestSupport.h"
#include "cards/CardGeometry.h"

#include "../markdown/SampleJournal.h"
#include "editor/NotePaintPlan.h"

#include <QTextLayout>

#include <algorithm>

#include <gtest/gtest.h>

using namespace EditorTestSupport;

namespace {

// The top of a block's first line and the bottom of its last.
std::pair<qreal, qreal> lineSpan(const QTextBlock &block)
{
    block.document()->documentLayout()->blockBoundingRect(block); // lays the block out
    const QTextLayout *layout = block.layout();
    const QTextLine last = layout->lineAt(layout->lineCount() - 1);
    return {layout->position().y() + layout->lineAt(0).y(), layout->position().y() + last.y() + last.height()};
}

const QRectF kEverything(0, 0, 800, 100000);

} // namespace

TEST(NotePaintPlan, ListParagraphsShareOneBackgroundPerRun)
{
    struct Case
    {
        const char *note;
        int runs;
    };
    const Case cases[] = {
        {"- 牛乳\n- [ ] 電話\n1. 企画書", 1},           // bullet, box and numbered together
        {"- a\n\n- b", 2},                             // a blank plain paragraph splits the run
        {"前\n- a\n- [x] b\n後", 1},
        {"- a\n> 引用\n- b", 2},                        // a quote is no list
        {"- a\n---\n- b", 2},                           // nor a divider
        {"本文\n## 見出し\n本文", 0},
        {"- a\n| x | y |\n| --- | --- |\n| 1 | 2 |\n- b", 2}, // nor a card
    };
    for (const Case &c : cases) {
        const auto document = buildNote(QString::fromUtf8(c.note));
        EXPECT_EQ(NotePaintPlan::listRuns(*document, kEverything).size(), c.runs) << c.note;
    }
}

TEST(NotePaintPlan, ARunSpansTheCardsWidthAndItsLinesWithThreePixelsMore)
{
    const auto document = buildNote(QStringLiteral("前\n- 牛乳\n- パン\n後"));
    const QList<QRectF> runs = NotePaintPlan::listRuns(*document, kEverything);
    ASSERT_EQ(runs.size(), 1);
    const QTextBlock first = document->begin().next();
    const QTextBlock last = first.next();
    EXPECT_DOUBLE_EQ(runs[0].left(), kSideMargin);
    // Its right edge is the cards' right edge.
    EXPECT_DOUBLE_EQ(runs[0].width(), CardGeometry::cardWidth(800 - 2 * kSideMargin, 0));
    EXPECT_LT(runs[0].right(), 800 - kSideMargin);
    EXPECT_DOUBLE_EQ(runs[0].top(), lineSpan(first).first - 3);
    EXPECT_DOUBLE_EQ(runs[0].bottom(), lineSpan(last).second + 3);

    // A rectangle that shows only the second item still draws the whole run.
    const QRectF lower(0, lineSpan(last).first + 1, 800, 40);
    EXPECT_EQ(NotePaintPlan::listRuns(*document, lower), runs);
    // One that shows only the paragraph above the list draws none.
    EXPECT_TRUE(NotePaintPlan::listRuns(*document, QRectF(0, 0, 800, lineSpan(first).first - 8)).isEmpty());
}

TEST(NotePaintPlan, ALongListIsFollowedOnlyOneRectangleBeyondTheVisiblePart)
{
    QString note;
    for (int i = 0; i < 3000; ++i)
        note += QStringLiteral("- 項目 %1\n").arg(i);
    const auto document = buildNote(note);
    const QTextBlock middle = document->findBlockByNumber(1500);
    const QRectF visible(0, lineSpan(middle).first, 800, 600);
    const QList<QRectF> runs = NotePaintPlan::listRuns(*document, visible);
    ASSERT_EQ(runs.size(), 1);
    // Both ends lie out of sight, one rectangle height away (plus the outset).
    EXPECT_DOUBLE_EQ(runs[0].top(), visible.top() - visible.height() - 3);
    EXPECT_DOUBLE_EQ(runs[0].bottom(), visible.bottom() + visible.height() + 3);
    // At the top of the list the real first line is the edge.
    const QList<QRectF> top = NotePaintPlan::listRuns(*document, QRectF(0, 0, 800, 600));
    ASSERT_EQ(top.size(), 1);
    EXPECT_DOUBLE_EQ(top[0].top(), lineSpan(document->begin()).first - 3);
}

TEST(NotePaintPlan, GutterShowsOneTimePerRunOfEqualDates)
{
    MdDoc doc = MarkdownAppKit::toAttributed(QStringLiteral("a\nb\nc\nd\ne\nf\ng"));
    const QDateTime nine(QDate(2025, 3, 2), QTime(9, 30)); // local time
    const QDateTime ten(QDate(2025, 3, 2), QTime(10, 5));
    const std::optional<QDateTime> dates[] = {nine, nine, ten, std::nullopt, ten, ten, nine};
    for (int i = 0; i < 7; ++i) {
        if (dates[i])
            doc.paragraphs[i].date = dates[i]->toUTC();
    }
    doc.paragraphs.append(MdParagraph()); // the empty last line carries nothing
    doc.paragraphs.last().date = ten.toUTC();
    const auto document = buildDoc(doc);

    const QList<NotePaintPlan::GutterLabel> labels = NotePaintPlan::gutterLabels(*document, kEverything);
    const auto topOf = [&](int n) {
        return document->documentLayout()->blockBoundingRect(document->findBlockByNumber(n)).top() + 1;
    };
    const QList<NotePaintPlan::GutterLabel> expected = {
        {QPointF(8, topOf(0)), QStringLiteral("09:30")},
        {QPointF(8, topOf(2)), QStringLiteral("10:05")},
        {QPointF(8, topOf(4)), QStringLiteral("10:05")}, // again after the undated paragraph
        {QPointF(8, topOf(6)), QStringLiteral("09:30")},
    };
    EXPECT_EQ(labels, expected);

    // Seen from inside the first run, the paragraph above counts as the previous one.
    const QRectF fromSecond(0, topOf(1) + 2, 800, 10000);
    const QList<NotePaintPlan::GutterLabel> lower = NotePaintPlan::gutterLabels(*document, fromSecond);
    ASSERT_FALSE(lower.isEmpty());
    EXPECT_EQ(lower.first(), expected[1]);
}

TEST(NotePaintPlan, EmptyLastBlockHasNoKindAndNoDate)
{
    MdDoc doc = MarkdownAppKit::toAttributed(QStringLiteral("- a\n"));
    ASSERT_EQ(doc.paragraphs.size(), 2);
    doc.paragraphs[1].date = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    const auto document = buildDoc(doc);
    // Give the empty last block the list kind a Return would have copied to it.
    QTextCursor cursor(document->lastBlock());
    QTextBlockFormat format = document->begin().blockFormat();
    cursor.setBlockFormat(format);
    EXPECT_EQ(NotePaintPlan::paragraphKind(document->begin()), BlockKind::bullet);
    EXPECT_EQ(NotePaintPlan::paragraphKind(document->lastBlock()), std::nullopt);
    EXPECT_EQ(NotePaintPlan::paragraphDate(document->lastBlock()), std::nullopt);
    EXPECT_EQ(NotePaintPlan::listRuns(*document, kEverything).size(), 1);
}

TEST(NotePaintPlan, TimeLabelIsHoursAndMinutesInLocalTime)
{
    EXPECT_EQ(NotePaintPlan::timeLabel(QDateTime(QDate(2025, 12, 31), QTime(0, 5)).toMSecsSinceEpoch()),
              QStringLiteral("00:05"));
    EXPECT_EQ(NotePaintPlan::timeLabel(QDateTime(QDate(2025, 6, 1), QTime(23, 59, 59)).toMSecsSinceEpoch()),
              QStringLiteral("23:59"));
}

// The block at a height, walked to from wherever the last search ended, is the block the
// layout's own hit test names: at every height of a varied note, visited downwards,
// upwards and in jumps, with a hint and without one.
TEST(NotePaintPlan, BlockAtAHeightIsTheHitTestsBlockFromAnyHint)
{
    const QString note = SampleJournal::Generator(11).generate(1 << 30, 12) + QStringLiteral("\n") + kEveryCard;
    const auto document = buildNote(note);
    const qreal height = document->documentLayout()->documentSize().height();
    ASSERT_GT(height, 2000);

    // What painting used before: the layout's hit test, then back over a bottom margin.
    const auto hitTestBlock = [&](qreal y) {
        const int position = document->documentLayout()->hitTest(QPointF(0, y), Qt::FuzzyHit);
        QTextBlock block = document->findBlock(std::max(position, 0));
        while (block.previous().isValid()
               && document->documentLayout()->blockBoundingRect(block.previous()).bottom() > y)
            block = block.previous();
        return block.isValid() ? block : document->begin();
    };

    QList<qreal> heights;
    for (qreal y = 0; y < height + 40; y += 3.5)
        heights << y;
    QList<qreal> order = heights;
    std::reverse(order.begin(), order.end());
    order += heights;
    // Jumps back and forth across the note.
    for (qsizetype i = 0; i < heights.size(); i += 37)
        order << heights[(i * 7919) % heights.size()];

    NotePaintPlan::BlockHint hint;
    int mismatches = 0;
    for (const qreal y : order) {
        const int expected = hitTestBlock(y).blockNumber();
        mismatches += NotePaintPlan::blockAt(*document, y, &hint).blockNumber() != expected;
        mismatches += NotePaintPlan::blockAt(*document, y).blockNumber() != expected;
    }
    EXPECT_EQ(mismatches, 0) << "of " << 2 * order.size() << " heights";
}
