/*
 * Checks the overlay scroll indicator in two layers. First, its static geometry functions are
 * driven by tables: knob rectangle, drag-to-position mapping and resting colours. Then a fixture
 * puts a 300-line QTextEdit in a 400×300 column and attaches a ScrollIndicatorHost whose hide
 * timers are manual and whose fades take no time. The tests move the view's scroll bar, send
 * enter, leave and mouse events straight to the indicator, and fire the last timer by hand. They
 * then check visibility, the knob's size and colour, the mouse mask, repaints and how the
 * indicator is replaced.
 */
#include "editor/ScrollIndicator.h"
#include "editor/ScrollIndicatorHost.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStringList>
#include <QTest>
#include <QTextEdit>

namespace {

using Metrics = ScrollIndicator::Metrics;

TEST(ScrollIndicatorGeometryTest, KnobRectTable)
{
    // Each row gives the metrics and the knob expected for them, or none. In the metrics the first
    // four values are read back below as visibleHeight, documentHeight, position and ownHeight,
    // and the last is the active flag.
    struct Row
    {
        const char *name;
        Metrics metrics;
        std::optional<QRectF> knob;
    };
    // The numbers fit a track inset 4 px top and bottom, a 5 px knob (9 px when active) 3 px from
    // the fifth value's edge, and a 32 px least height. Example, "half way": track 408 − 8 = 400,
    // knob 400·200/800 = 100, travel 300 over range 600, position 300 gives 150, top 4 + 150 =
    // 154. A knob is drawn only once the document is at least 2 px taller than the view.
    const Row rows[] = {
        {"text fits exactly", {500, 500, 0, 400, 300, false}, std::nullopt},
        {"text fits within 1 px", {500, 501, 0, 400, 300, false}, std::nullopt},
        {"just too long", {500, 502, 0, 400, 300, false}, QRectF(292, 4, 5, 392 * 500.0 / 502)},
        {"no own height", {100, 1000, 0, 0, 300, false}, std::nullopt},
        {"proportional, half way", {200, 800, 300, 408, 300, false}, QRectF(292, 154, 5, 100)},
        {"active knob is wider", {200, 800, 300, 408, 300, true}, QRectF(288, 154, 9, 100)},
        {"minimum height at the top", {100, 100000, 0, 400, 300, false}, QRectF(292, 4, 5, 32)},
        {"minimum height at the bottom", {100, 100000, 99900, 400, 300, false}, QRectF(292, 364, 5, 32)},
        {"position above the top", {200, 800, -50, 408, 300, false}, QRectF(292, 4, 5, 100)},
        {"position past the end", {200, 800, 9000, 408, 300, false}, QRectF(292, 304, 5, 100)},
        {"short indicator: knob fits its track", {100, 100000, 0, 30, 300, false}, QRectF(292, 4, 5, 22)},
        {"short indicator at the bottom", {100, 100000, 99900, 30, 300, false}, QRectF(292, 4, 5, 22)},
        {"no track at all", {100, 1000, 0, 8, 300, false}, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<QRectF> knob = ScrollIndicator::knobRect(row.metrics);
        ASSERT_EQ(knob.has_value(), row.knob.has_value());
        if (!knob)
            continue;
        EXPECT_NEAR(knob->x(), row.knob->x(), 1e-6);
        EXPECT_NEAR(knob->y(), row.knob->y(), 1e-6);
        EXPECT_NEAR(knob->width(), row.knob->width(), 1e-6);
        EXPECT_NEAR(knob->height(), row.knob->height(), 1e-6);
        // The knob never leaves its track.
        EXPECT_GE(knob->top(), ScrollIndicator::kVerticalInset - 1e-6);
        // The bottom bound uses the row's own height, so the short-indicator rows prove the least
        // height gives way to a 22 px track.
        EXPECT_LE(knob->bottom(), row.metrics.ownHeight - ScrollIndicator::kVerticalInset + 1e-6);
    }
}

TEST(ScrollIndicatorGeometryTest, DragMappingIsClampedAtBothEnds)
{
    // Track 400, knob 100: the knob's top travels 300 px for a scroll range of 600.
    struct Row
    {
        qreal pointerY;
        qreal grab;
        std::optional<qreal> position;
    };
    // Arguments after the row's values are own height 408, knob height 100 and range 600, so the
    // track is 400 and travel 300. The knob top is pointerY − grab − 4, scaled by 600/300 and
    // clamped. Example: 204 − 50 − 4 = 150 maps to 300; 30 − 50 − 4 clamps to 0.
    const Row rows[] = {
        {4, 0, 0.0},     {154, 0, 300.0}, {304, 0, 600.0}, {-500, 0, 0.0},
        {5000, 0, 600.0}, {204, 50, 300.0}, {54, 50, 0.0},  {30, 50, 0.0},
    };
    for (const Row &row : rows)
        EXPECT_EQ(ScrollIndicator::dragPosition(row.pointerY, row.grab, 408, 100, 600), row.position) << row.pointerY;
    // A knob as tall as its track cannot move.
    EXPECT_EQ(ScrollIndicator::dragPosition(100, 0, 108, 100, 600), std::nullopt);
    // An own height of 30 leaves a 22 px track, so a 22 px knob has no travel either.
    EXPECT_EQ(ScrollIndicator::dragPosition(100, 0, 30, 22, 600), std::nullopt);
}

TEST(ScrollIndicatorGeometryTest, RestingColours)
{
    EXPECT_EQ(ScrollIndicator::restingColor(true), QColor(255, 255, 255, 97));
    EXPECT_EQ(ScrollIndicator::restingColor(false), QColor(0, 0, 0, 82));
}

void sendMouse(QWidget *widget, QEvent::Type type, QPointF point, Qt::MouseButtons buttons)
{
    // Moves carry no changed button; presses and releases name the left one, while `buttons` gives
    // the held state.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, point, widget->mapToGlobal(point), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Returns the first theme whose darkness matches, or a default theme when none does, so callers
// assert on the result.
NarveloTheme themeWhere(bool dark)
{
    for (const NarveloTheme &theme : NarveloTheme::allCases()) {
        if (theme.isDark() == dark)
            return theme;
    }
    return NarveloTheme();
}

class ScrollIndicatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QStringList lines;
        // Three hundred lines are far taller than the 300 px column, so the view has a scroll
        // range.
        for (int i = 0; i < 300; ++i)
            lines.append(QStringLiteral("行 %1").arg(i));
        view = new QTextEdit(&column);
        view->setPlainText(lines.join(u'\n'));
        // With Qt's bars off and no frame the viewport fills the column, and the indicator's
        // metrics match the scroll bar exactly.
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setFrameStyle(0);
        column.resize(400, 300);
        view->setGeometry(column.rect());
        // Every timer the host makes is recorded, so the test can fire the hide wait itself
        // instead of waiting 1200 ms.
        host = new ScrollIndicatorHost(&column, [this] {
            auto timer = std::make_unique<ManualOneShotTimer>();
            timers.append(timer.get());
            return timer;
        });
        host->setTheme(themeWhere(false));
        host->setScrollArea(view);
        // Zero fade durations make opacity jump straight to 0 or 1; only the fade test sets real
        // durations.
        indicator()->setFadeDurations(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
        column.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
        // The whole text laid out, so the scroll range is final.
        view->document()->documentLayout()->documentSize();
    }

    ScrollIndicator *indicator() const { return host->indicator(); }
    // Holds only after the host has made a timer; a rebuilt indicator makes a new one, which is
    // why the last is taken.
    ManualOneShotTimer &timer() const { return *timers.last(); }
    QScrollBar *bar() const { return view->verticalScrollBar(); }

    void enter(QPointF point)
    {
        // The enter event's local and scene points are the same point, with the global one mapped
        // from the indicator.
        QEnterEvent event(point, point, indicator()->mapToGlobal(point));
        QApplication::sendEvent(indicator(), &event);
    }
    void leave()
    {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(indicator(), &event);
    }

    QWidget column;
    QTextEdit *view = nullptr;
    ScrollIndicatorHost *host = nullptr;
    QList<ManualOneShotTimer *> timers;
};

TEST_F(ScrollIndicatorTest, FollowsTheScrollBarAndFadesOutWhenTheTimerFires)
{
    ASSERT_NE(indicator(), nullptr);
    // The indicator covers the whole column; the mask, not its size, decides what it catches.
    EXPECT_EQ(indicator()->geometry(), column.rect());
    EXPECT_FALSE(indicator()->isShown());
    EXPECT_EQ(indicator()->opacity(), 0.0);
    ASSERT_GT(bar()->maximum(), 0);

    bar()->setValue(bar()->maximum() / 2);
    EXPECT_TRUE(indicator()->isShown());
    EXPECT_EQ(indicator()->opacity(), 1.0);
    // A scroll change shows the knob and starts the 1200 ms wait after which it fades.
    EXPECT_TRUE(timer().isActive());
    EXPECT_EQ(timer().delay(), std::chrono::milliseconds(1200));

    const Metrics m = indicator()->metrics();
    EXPECT_EQ(m.visibleHeight, view->viewport()->height());
    // The document height is rebuilt from the bar: range plus one page.
    EXPECT_EQ(m.documentHeight, bar()->maximum() + bar()->pageStep());
    EXPECT_EQ(m.position, bar()->maximum() / 2);
    const QRectF knob = *indicator()->knobRect();
    EXPECT_EQ(knob.width(), ScrollIndicator::kKnobWidth);
    // The column is 400 px wide, so the knob's right edge sits the margin in from it.
    EXPECT_EQ(knob.right(), 400 - ScrollIndicator::kRightMargin);
    EXPECT_EQ(indicator()->knobColor(), ScrollIndicator::restingColor(false));

    timer().fire();
    EXPECT_FALSE(indicator()->isShown());
    EXPECT_EQ(indicator()->opacity(), 0.0);

    // The knob moves with the scroll position.
    bar()->setValue(bar()->maximum());
    // At the bar's maximum the knob's bottom touches the lower inset of the 300 px column.
    EXPECT_NEAR(indicator()->knobRect()->bottom(), 300 - ScrollIndicator::kVerticalInset, 1e-6);
    EXPECT_TRUE(indicator()->isShown());

    // The column resized: the indicator follows.
    column.resize(420, 260);
    EXPECT_EQ(indicator()->geometry(), column.rect());
}

TEST_F(ScrollIndicatorTest, FadesWithTheAnimationWhenDurationsAreSet)
{
    // The real durations turn the fade into a QPropertyAnimation that the test runs to its end by
    // setting its time.
    indicator()->setFadeDurations(ScrollIndicator::kFadeInDuration, ScrollIndicator::kFadeOutDuration);
    bar()->setValue(10);
    EXPECT_TRUE(indicator()->isShown());
    auto *fade = indicator()->findChild<QPropertyAnimation *>();
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
    EXPECT_EQ(fade->duration(), 120);
    EXPECT_EQ(fade->endValue().toReal(), 1.0);
    // Jumping to the animation's end applies its end value at once, without waiting 120 ms.
    fade->setCurrentTime(fade->duration());
    EXPECT_EQ(indicator()->opacity(), 1.0);

    timer().fire();
    EXPECT_EQ(fade->duration(), 450);
    EXPECT_EQ(fade->endValue().toReal(), 0.0);
    // Fading out runs slower than fading in and eases out.
    EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::OutQuad);
    fade->setCurrentTime(fade->duration());
    EXPECT_EQ(indicator()->opacity(), 0.0);
}

TEST_F(ScrollIndicatorTest, HoverHoldsTheKnobAndLeavingRestartsTheWait)
{
    bar()->setValue(40);
    ASSERT_TRUE(timer().isActive());
    const QRectF knob = *indicator()->knobRect();

    // Hovering stops the hide wait and widens and tints the knob with the theme's accent.
    enter(knob.center());
    EXPECT_TRUE(indicator()->isHovering());
    EXPECT_FALSE(timer().isActive());
    EXPECT_EQ(indicator()->knobRect()->width(), ScrollIndicator::kActiveKnobWidth);
    EXPECT_EQ(indicator()->knobColor(), indicator()->accentColor());

    // Scrolling under the resting pointer keeps the knob: no fade is scheduled.
    bar()->setValue(80);
    EXPECT_FALSE(timer().isActive());
    EXPECT_TRUE(indicator()->isShown());

    // Leaving restarts the full 1200 ms wait and narrows the knob again.
    leave();
    EXPECT_FALSE(indicator()->isHovering());
    EXPECT_TRUE(timer().isActive());
    EXPECT_EQ(timer().delay(), std::chrono::milliseconds(1200));
    EXPECT_EQ(indicator()->knobRect()->width(), ScrollIndicator::kKnobWidth);
    timer().fire();
    EXPECT_FALSE(indicator()->isShown());

    // Entering a faded knob shows it again.
    enter(indicator()->knobRect()->center());
    EXPECT_TRUE(indicator()->isShown());
    EXPECT_EQ(indicator()->opacity(), 1.0);
}

TEST_F(ScrollIndicatorTest, MaskTakesOnlyTheKnobsNeighbourhood)
{
    bar()->setValue(0);
    const QRectF knob = *indicator()->knobRect();
    EXPECT_FALSE(indicator()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The mask is the knob grown 6 px on every side, so points outside it fall to the widgets
    // below.
    EXPECT_EQ(indicator()->mask(), QRegion(knob.adjusted(-6, -6, 6, 6).toAlignedRect()));

    const QPoint onKnob = knob.center().toPoint();
    // Seven pixels left of the knob is one pixel past the mask's edge.
    const QPoint besideKnob(int(knob.left()) - 7, onKnob.y());
    EXPECT_EQ(column.childAt(onKnob), indicator());
    EXPECT_EQ(column.childAt(besideKnob), view->viewport());

    // A real click 7 px left of the knob reaches the text: the caret moves.
    view->textCursor().setPosition(0);
    ASSERT_EQ(view->textCursor().position(), 0);
    // The click goes through the window, so it proves the mask routes real input to the viewport,
    // not only childAt.
    QTest::mouseClick(column.windowHandle(), Qt::LeftButton, Qt::NoModifier, besideKnob);
    EXPECT_GT(view->textCursor().position(), 0);
}

// A long note's load makes the document taller many times a second. Once the knob has its
// least height at the top it does not move, and nothing under it is drawn again.
TEST_F(ScrollIndicatorTest, AGrowingDocumentRedrawsOnlyWhileTheKnobMoves)
{
    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    // The counter is installed only after the first growth, so it counts repaints caused by later
    // growth alone.
    bar()->setValue(0);
    // The range grows as the view's would while its document grows.
    const auto grow = [this](int pixels) {
        bar()->setRange(0, bar()->maximum() + pixels);
        QCoreApplication::processEvents();
    };
    // A range this large puts the knob at its least height at the top, where further growth cannot
    // move it.
    grow(60000);
    const QRectF knob = *indicator()->knobRect();
    ASSERT_EQ(knob.height(), ScrollIndicator::kMinKnobHeight);
    indicator()->installEventFilter(&counter);
    for (int i = 0; i < 5; ++i)
        grow(4000);
    EXPECT_EQ(*indicator()->knobRect(), knob);
    EXPECT_EQ(counter.paints, 0);

    // A knob that moves is drawn where it went.
    bar()->setValue(bar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_GT(counter.paints, 0);
    EXPECT_EQ(indicator()->mask(), QRegion(indicator()->knobRect()->adjusted(-6, -6, 6, 6).toAlignedRect()));
}

TEST_F(ScrollIndicatorTest, AShortDocumentLetsEveryClickThrough)
{
    view->setPlainText(QStringLiteral("短い"));
    // Laying the short text out brings the range to 0, so no knob exists.
    view->document()->documentLayout()->documentSize();
    EXPECT_EQ(bar()->maximum(), 0);
    EXPECT_FALSE(indicator()->knobRect().has_value());
    // Without a knob the indicator is transparent for the mouse, so every point in the column
    // reaches the text.
    EXPECT_TRUE(indicator()->testAttribute(Qt::WA_TransparentForMouseEvents));
    for (const QPoint point : {QPoint(396, 4), QPoint(396, 150), QPoint(10, 10), QPoint(200, 296)})
        EXPECT_NE(column.childAt(point), indicator()) << point.x() << "," << point.y();

    // Entering does nothing without a knob; a scroll signal hides nothing that is not there.
    enter(QPointF(396, 150));
    EXPECT_FALSE(indicator()->isHovering());
    // Called directly, the scroll signal neither shows the indicator nor starts a wait.
    indicator()->scrollDidChange();
    EXPECT_FALSE(indicator()->isShown());
    EXPECT_FALSE(timer().isActive());
}

TEST_F(ScrollIndicatorTest, DraggingTheKnobScrollsAndStopsAtBothEnds)
{
    bar()->setValue(0);
    const QRectF knob = *indicator()->knobRect();
    const QPointF grab = knob.center();
    sendMouse(indicator(), QEvent::MouseButtonPress, grab, Qt::LeftButton);
    EXPECT_TRUE(indicator()->isDragging());
    EXPECT_EQ(indicator()->knobColor(), indicator()->accentColor());

    // A drag far past either end clamps the bar to its limits.
    sendMouse(indicator(), QEvent::MouseMove, grab + QPointF(0, 5000), Qt::LeftButton);
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_FALSE(timer().isActive()); // dragging holds the knob

    sendMouse(indicator(), QEvent::MouseMove, grab - QPointF(0, 5000), Qt::LeftButton);
    EXPECT_EQ(bar()->value(), 0);

    // The travel is the 300 px column less two 4 px insets less the knob. Half of it maps to half
    // the range, within rounding.
    const qreal travel = 300 - 8 - knob.height();
    sendMouse(indicator(), QEvent::MouseMove, grab + QPointF(0, travel / 2), Qt::LeftButton);
    EXPECT_NEAR(bar()->value(), bar()->maximum() / 2.0, 1.0);

    sendMouse(indicator(), QEvent::MouseButtonRelease, grab, Qt::NoButton);
    EXPECT_FALSE(indicator()->isDragging());
    // Releasing the knob starts the hide wait again.
    EXPECT_TRUE(timer().isActive());
    timer().fire();
    EXPECT_FALSE(indicator()->isShown());
}

TEST_F(ScrollIndicatorTest, AGoneScrollAreaLeavesNoKnob)
{
    bar()->setValue(30);
    ASSERT_TRUE(indicator()->isShown());
    // Deleting the view drops the indicator's scroll area; the knob goes and clicks pass through.
    delete view;
    view = nullptr;
    EXPECT_EQ(indicator()->scrollArea(), nullptr);
    EXPECT_FALSE(indicator()->knobRect().has_value());
    EXPECT_FALSE(indicator()->isShown());
    EXPECT_TRUE(indicator()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(ScrollIndicatorTest, ThemeChangeRecoloursTheSameIndicator)
{
    ScrollIndicator *before = indicator();
    const NarveloTheme dark = themeWhere(true);
    ASSERT_TRUE(dark.isDark());
    // A theme change recolours the indicator in place, taking its accent and dark appearance from
    // the theme.
    host->setTheme(dark);
    EXPECT_EQ(indicator(), before);
    EXPECT_EQ(indicator()->accentColor(), dark.accent());
    EXPECT_TRUE(indicator()->isDarkAppearance());
    EXPECT_EQ(indicator()->knobColor(), ScrollIndicator::restingColor(true));

    // The same scroll area again keeps the indicator; a new one replaces it.
    host->setScrollArea(view);
    EXPECT_EQ(indicator(), before);
    QPointer<ScrollIndicator> old(before);
    QTextEdit rebuilt(&column);
    rebuilt.setGeometry(column.rect());
    host->setScrollArea(&rebuilt);
    EXPECT_TRUE(old.isNull());
    ASSERT_NE(indicator(), nullptr);
    EXPECT_EQ(indicator()->scrollArea(), &rebuilt);
    EXPECT_EQ(indicator()->accentColor(), dark.accent());
    // With no scroll area the host keeps no indicator at all.
    host->setScrollArea(nullptr);
    EXPECT_EQ(indicator(), nullptr);
}

} // namespace
