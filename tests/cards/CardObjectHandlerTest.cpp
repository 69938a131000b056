/*
 * Tests how cards placed in a text document are sized, drawn and cached. The width rule comes from
 * CardGeometry, and CardObjectHandler reads line and container widths from the document's text
 * width, the root frame's margins and padding, and the block's margins. An installed handler sizes
 * and draws card objects and takes the day from an injected clock. Each card redraws into its
 * cache only when its key changes, and scrolling a long note keeps the shared bitmap budget within
 * what the view needs.
 */
#include "CardTestSupport.h"

#include "cards/CardFormat.h"
#include "cards/CardGeometry.h"
#include "cards/CardObjectHandler.h"
#include "cards/CardRenderCache.h"
#include "cards/DocumentAdapter.h"
#include "theme/SystemColors.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextLayout>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(CardGeometry, CommonSizingRule)
{
    struct Row
    {
        qreal line;
        qreal fallback;
        qreal width;
    };
    // Each row expects floor(width) − 18, clamped to at least 1, where the line width is used if
    // above 1, else the fallback, else 320. For example, 600.9 → 582.9 → 582, and 18 → 0 → 1.
    const Row rows[] = {
        {0, 0, 302},       // no width anywhere: 320 - 18
        {1, 1, 302},       // 1 is no usable width
        {0, 500, 482},     // the container's width stands in
        {600, 500, 582},
        {600.9, 0, 582},   // rounded down
        {19.5, 0, 1},      // 1.5 rounds down to 1
        {18, 0, 1},        // never less than 1
        {2, 0, 1},
    };
    for (const Row &row : rows)
        EXPECT_EQ(CardGeometry::cardWidth(row.line, row.fallback), row.width) << row.line << " " << row.fallback;

    // The card hangs 6 points below the baseline and takes its own height.
    const BlockCard card(WishModel{QStringLiteral("京都に行く"), false});
    // With neither width given, the 302 default of the rule applies.
    const QRectF bounds = card.bounds(0, 0);
    EXPECT_EQ(bounds.topLeft(), QPointF(0, -6));
    EXPECT_EQ(bounds.width(), 302);
    EXPECT_EQ(bounds.height(), 40); // one line of plain text in the common card
    const BlockCard code(CodeModel{QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh"), QStringLiteral("cpp")});
    EXPECT_EQ(code.bounds(400, 0).height(), 140); // ten lines, six shown
}

TEST(CardObjectHandler, LineWidthComesFromTheDocumentAndTheBlock)
{
    QTextDocument document;
    // A new document has no text width, so there is nothing to measure against.
    EXPECT_EQ(CardObjectHandler::lineWidth(document, 0), 0); // no wrap width
    EXPECT_EQ(CardObjectHandler::containerWidth(document), 0);

    document.setTextWidth(400);
    document.setDocumentMargin(4);
    // 400 less the document margin on both sides: 400 − 4 − 4 = 392.
    EXPECT_EQ(CardObjectHandler::containerWidth(document), 392);
    EXPECT_EQ(CardObjectHandler::lineWidth(document, 0), 392);

    QTextCursor cursor(&document);
    QTextBlockFormat indented;
    indented.setLeftMargin(22);
    indented.setRightMargin(10);
    cursor.setBlockFormat(indented);
    // The block's own side margins come off the container width: 392 − 22 − 10 = 360.
    EXPECT_EQ(CardObjectHandler::lineWidth(document, 0), 360);

    // Side margins of the root frame set apart from the document margin, with padding.
    QTextFrameFormat frame = document.rootFrame()->frameFormat();
    frame.setLeftMargin(65);
    frame.setRightMargin(65);
    frame.setPadding(2);
    document.rootFrame()->setFrameFormat(frame);
    // The 65-point side margins replace the document margin on left and right, and padding adds 2
    // per side: 400 − 130 − 4 = 266.
    EXPECT_EQ(CardObjectHandler::containerWidth(document), 400 - 130 - 4);
    // The block's 22 + 10 comes off as well: 266 − 32 = 234.
    EXPECT_EQ(CardObjectHandler::lineWidth(document, 0), 400 - 130 - 4 - 32);
}

TEST(CardObjectHandler, SizesCardsByTheRuleAndOtherObjectsByDefault)
{
    QTextDocument document;
    document.setTextWidth(400);
    // install registers the handler for the card object type in the document's layout and parents
    // it to the document, which then owns it.
    CardObjectHandler *handler = CardObjectHandler::install(document, NarveloTheme::tokyo);
    EXPECT_EQ(document.documentLayout()->handlerForObject(CardFormat::kCardObjectType), handler);
    EXPECT_EQ(handler->parent(), &document);

    const auto card = BlockCard::create(WishModel{QStringLiteral("京都に行く"), false});
    const QTextCharFormat format = CardFormat::forCard(card);
    EXPECT_EQ(CardFormat::cardOf(format), card);
    // The card gets the common rule applied to the 392-point container, giving 374 wide at one
    // line's 40 high.
    EXPECT_EQ(handler->intrinsicSize(&document, 0, format), QSizeF(392 - 18, 40));

    document.setTextWidth(-1);
    // A text width of −1 leaves no width to measure, so the card falls back to 302.
    EXPECT_EQ(handler->intrinsicSize(&document, 0, format), QSizeF(302, 40));

    // An object of the card type without a card, or holding something else.
    QTextCharFormat empty;
    empty.setObjectType(CardFormat::kCardObjectType);
    // Without a readable card, the object gets a fixed 200 × 80 instead of the card rule.
    EXPECT_EQ(handler->intrinsicSize(&document, 0, empty), QSizeF(200, 80));
    QTextCharFormat other = empty;
    other.setProperty(NoteKeys::cardRef.property, QStringLiteral("not a card"));
    EXPECT_EQ(handler->intrinsicSize(&document, 0, other), QSizeF(200, 80));
    EXPECT_EQ(CardFormat::cardOf(other), nullptr);
    // The pointer outside the card type is no card either.
    QTextCharFormat wrongType = format;
    wrongType.setObjectType(QTextFormat::NoObject);
    EXPECT_EQ(CardFormat::cardOf(wrongType), nullptr);

    // Drawing an object without a card leaves the canvas alone.
    QImage canvas(50, 50, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    handler->drawObject(&painter, QRectF(0, 0, 50, 50), &document, 0, empty);
    painter.end();
    // A fully transparent centre pixel shows that nothing was painted.
    EXPECT_EQ(canvas.pixelColor(25, 25).alpha(), 0);
}

TEST(CardObjectHandler, ScaleIsThePaintDevicesPixelRatio)
{
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1.5);
    QPainter painter(&image);
    EXPECT_EQ(CardObjectHandler::scaleOf(&painter), 1.5);
    painter.end();
    // With no painter, there is no device to ask, and 2.0 is assumed.
    EXPECT_EQ(CardObjectHandler::scaleOf(nullptr), 2.0);
}

TEST(CardObjectHandler, TodayComesFromTheClockInLocalTime)
{
    // Building the time from local noon keeps the expected day the same in any time zone.
    ManualClock clock(QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::LocalTime).toMSecsSinceEpoch());
    CardObjectHandler handler(NarveloTheme::berlin, clock);
    EXPECT_EQ(handler.context().localDay, QDate(2025, 3, 1));
    EXPECT_EQ(handler.context().theme, NarveloTheme::berlin);
    // The Berlin theme brings a dark appearance with it.
    EXPECT_EQ(handler.context().appearance, ColorScheme::dark);
    clock.advanceMs(24 * 3600 * 1000);
    EXPECT_EQ(handler.context().localDay, QDate(2025, 3, 2));
}

TEST(CardObjectHandler, DrawsEachCardFromItsCacheAndAgainOnlyForANewKey)
{
    MdDoc doc;
    doc.paragraphs.append(MdParagraph::fromText(QStringLiteral("上の行")));
    doc.paragraphs.append(MdParagraph::fromCard(TaskModel{QStringLiteral("請求書"), false, QStringLiteral("2025-03-05")}));
    doc.paragraphs.append(MdParagraph::fromText(QStringLiteral("下の行")));

    std::shared_ptr<CountingCard> card;
    ManualClock clock(QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::LocalTime).toMSecsSinceEpoch());
    DocumentAdapter::BuildOptions options;
    options.theme = NarveloTheme::tokyo;
    options.textWidth = 400;
    options.clock = &clock;
    // The hook keeps the card that the build creates, so the test can count its renders. The only
    // card paragraph is the task.
    options.makeCard = [&card](const MdCard &model, const std::optional<QString> &source) {
        card = std::make_shared<CountingCard>(model, source);
        return card;
    };
    CardObjectHandler *handler = nullptr;
    const auto document = DocumentAdapter::build(doc, options, &handler);
    ASSERT_TRUE(card);
    ASSERT_TRUE(handler);

    PaintedDocument painted = paintDocument(*document, 2);
    EXPECT_EQ(card->renders, 1);
    ASSERT_EQ(painted.cardRects.size(), 1);
    EXPECT_EQ(painted.cardRects.at(0).width(), 392 - 18);
    EXPECT_EQ(painted.cardRects.at(0).height(), 40);
    EXPECT_EQ(painted.image.pixelColor(painted.fillPoint(0, 2)).rgb(),
              SystemColors::color(SemanticColor::secondaryFill, ColorScheme::light).rgb());
    ASSERT_TRUE(card->cache().key().has_value());
    // The key holds the 374 × 40 size, scale 2, the light appearance of tokyo, and the day,
    // because a task with a due day is bound to it.
    EXPECT_EQ(card->cache().key()->text(), "374x40@2.0#light#tokyo#2025-03-01");

    // Drawn again unchanged: the cached bitmap.
    paintDocument(*document, 2);
    EXPECT_EQ(card->renders, 1);

    // Another scale, theme or day each render once more.
    paintDocument(*document, 1);
    // A scale of 1 is a new key, so the card renders again.
    EXPECT_EQ(card->renders, 2);
    handler->setTheme(NarveloTheme::seoul);
    painted = paintDocument(*document, 1);
    EXPECT_EQ(card->renders, 3);
    // Seoul is dark, so both the context and the drawn fill change.
    EXPECT_EQ(card->lastContext.appearance, ColorScheme::dark);
    EXPECT_EQ(painted.image.pixelColor(painted.fillPoint(0, 1)).rgb(),
              SystemColors::color(SemanticColor::secondaryFill, ColorScheme::dark).rgb());
    paintDocument(*document, 1);
    EXPECT_EQ(card->renders, 3);
    clock.advanceMs(24 * 3600 * 1000);
    paintDocument(*document, 1);
    // The clock crossing into the next day changes the key of this day-bound task.
    EXPECT_EQ(card->renders, 4);
    // None of it touched the document.
    EXPECT_FALSE(document->isModified());
    EXPECT_FALSE(document->isUndoAvailable());
    EXPECT_EQ(card->lastContext.localDay, QDate(2025, 3, 2));
}

// A long note scrolled through end to end keeps the bitmaps of a few views of cards, not
// the whole budget a larger window would need.
TEST(CardObjectHandler, CardsKeptAfterScrollingALongNoteFitTheView)
{
    // The budget is process-wide. It is restored at the end so that later tests see the value it
    // had before.
    const qint64 before = CardRenderCache::budgetBytes();
    MdDoc doc;
    for (int i = 0; i < 700; ++i) {
        doc.paragraphs.append(MdParagraph::fromText(QStringLiteral("行 %1").arg(i)));
        doc.paragraphs.append(MdParagraph::fromCard(TaskModel{QStringLiteral("請求書 %1").arg(i), false, std::nullopt}));
    }
    DocumentAdapter::BuildOptions options;
    options.theme = NarveloTheme::tokyo;
    options.textWidth = 400;
    const auto document = DocumentAdapter::build(doc, options);
    // Bitmaps already held at this point form the baseline that the scrolling is measured against.
    const qint64 inUse = CardRenderCache::bytesInUse();

    QTextEdit view;
    view.setDocument(document.get());
    view.resize(420, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QScrollBar *bar = view.verticalScrollBar();
    // Moving one page at a time shows every screen of the note. The max keeps the loop moving if
    // pageStep is 0.
    for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->pageStep())) {
        bar->setValue(value);
        view.viewport()->repaint();
    }
    const QSize pixels = view.viewport()->size() * view.viewport()->devicePixelRatio();
    // The expected budget is kViewScreens viewports of 4-byte pixels, but never less than
    // kLeastBudgetBytes. For example, a 400 × 280 device-pixel viewport is 448,000 bytes per
    // screen.
    const qint64 fitted =
        std::max(CardRenderCache::kLeastBudgetBytes, CardRenderCache::kViewScreens * pixels.width() * pixels.height() * 4);
    EXPECT_EQ(CardRenderCache::budgetBytes(), fitted);
    EXPECT_GT(CardRenderCache::bytesInUse(), inUse);
    // Scrolling added bitmaps, but never more than the fitted budget above the baseline.
    EXPECT_LE(CardRenderCache::bytesInUse() - inUse, fitted);
    // What is on screen is drawn from the bitmaps kept.
    bar->setValue(bar->maximum());
    view.viewport()->repaint();
    const qint64 kept = CardRenderCache::bytesInUse();
    view.viewport()->repaint();
    // A second repaint of the same screen is served from kept bitmaps, so the bytes in use stay
    // the same.
    EXPECT_EQ(CardRenderCache::bytesInUse(), kept);
    CardRenderCache::setBudgetBytes(before);
}

} // namespace
