/*
 * Draws a thin scroll knob over a scroll area and keeps it in step with the area's vertical scroll
 * bar. The static knobRect and dragPosition do the geometry from plain numbers; metrics() gathers
 * those numbers from the scroll bar and viewport, and the widget's methods feed them in. Scroll
 * and range signals call refresh(), which works out the knob again, fits the mouse mask and
 * repaints only when the knob or its colour changed. Scrolling, leaving and releasing also go
 * through revealThenScheduleHide(), which fades the knob in and starts the hide timer. m_hovering
 * and m_dragging widen and recolour the knob and hold off the hide.
 */
#include "editor/ScrollIndicator.h"

#include <QAbstractScrollArea>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRegion>
#include <QScrollBar>

#include <algorithm>

std::optional<QRectF> ScrollIndicator::knobRect(const Metrics &m)
{
    // With a viewport of 500 and a document of 500.5 the text counts as fitting, so no knob is
    // drawn.
    if (m.visibleHeight + 1 >= m.documentHeight || m.ownHeight <= 0)
        return std::nullopt;
    const qreal track = m.ownHeight - 2 * kVerticalInset;
    if (track <= 0)
        return std::nullopt;
    // At least the minimum height, but never taller than the track it runs in.
    const qreal height = std::min(std::max(m.visibleHeight / m.documentHeight * track, kMinKnobHeight), track);
    const qreal range = m.documentHeight - m.visibleHeight;
    const qreal position = std::clamp(m.position, qreal(0), range);
    const qreal fraction = range > 0 ? position / range : 0;
    // The knob's top moves over the track less its height: position 4750 of range 9500 gives
    // fraction 0.5 and y = (392-32)*0.5+4 = 184.
    const qreal y = (track - height) * fraction + kVerticalInset;
    const qreal width = m.active ? kActiveKnobWidth : kKnobWidth;
    // The right edge stays kRightMargin in from the indicator's edge, so the wider active knob
    // grows to the left.
    return QRectF(m.ownWidth - width - kRightMargin, y, width, height);
}

std::optional<qreal> ScrollIndicator::dragPosition(qreal pointerY, qreal grabOffset, qreal ownHeight,
                                                   qreal knobHeight, qreal scrollRange)
{
    // This reverses knobRect's mapping. The travel is how far the knob's top can move within the
    // track.
    const qreal travel = (ownHeight - 2 * kVerticalInset) - knobHeight;
    if (travel <= 0)
        return std::nullopt;
    // Example: height 400, knob 32, travel 360; pointer at 200 grabbed 10 below the knob's top
    // gives knobTop 186 and offset 186/360*9500 ≈ 4908.
    const qreal knobTop = std::clamp(pointerY - grabOffset - kVerticalInset, qreal(0), travel);
    return knobTop / travel * std::max(scrollRange, qreal(0));
}

QColor ScrollIndicator::restingColor(bool dark)
{
    // The alpha values round to 97 for dark and 82 for light.
    return dark ? QColor(255, 255, 255, qRound(0.38 * 255)) : QColor(0, 0, 0, qRound(0.32 * 255));
}

ScrollIndicator::ScrollIndicator(QAbstractScrollArea *scrollArea, QWidget *parent,
                                 std::unique_ptr<OneShotTimer> hideTimer)
    : QWidget(parent),
      m_scrollArea(scrollArea),
      m_hideTimer(hideTimer ? std::move(hideTimer) : OneShotTimer::create()),
      m_accentColor(255, 149, 0)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    // The animation drives the opacity property, whose setter repaints. It starts at 0, so nothing
    // shows until the first reveal.
    m_fade = new QPropertyAnimation(this, "opacity", this);
    m_fade->setEasingCurve(QEasingCurve::OutQuad);
    if (m_scrollArea) {
        QScrollBar *bar = m_scrollArea->verticalScrollBar();
        connect(bar, &QScrollBar::valueChanged, this, &ScrollIndicator::scrollDidChange);
        connect(bar, &QScrollBar::rangeChanged, this, &ScrollIndicator::documentDidResize);
        // The editor may go before the host retargets: no knob, no mouse, nothing shown. The
        // area is half torn down when it says so, so it is not read any more.
        connect(m_scrollArea, &QObject::destroyed, this, [this] {
            m_scrollArea = nullptr;
            refresh();
            revealThenScheduleHide();
        });
    }
    // m_drawn starts empty, so this first refresh always fits the mask, either to the knob or to
    // no mouse at all.
    refresh();
}

ScrollIndicator::~ScrollIndicator() = default;

void ScrollIndicator::setAccentColor(const QColor &color)
{
    m_accentColor = color;
    update();
}

void ScrollIndicator::setDarkAppearance(bool dark)
{
    m_dark = dark;
    update();
}

void ScrollIndicator::setFadeDurations(std::chrono::milliseconds fadeIn, std::chrono::milliseconds fadeOut)
{
    m_fadeIn = fadeIn;
    m_fadeOut = fadeOut;
}

ScrollIndicator::Metrics ScrollIndicator::metrics() const
{
    Metrics m;
    m.ownHeight = height();
    m.ownWidth = width();
    m.active = m_hovering || m_dragging;
    // With no scroll area the heights stay 0, so knobRect gives none.
    if (!m_scrollArea)
        return m;
    const QScrollBar *bar = m_scrollArea->verticalScrollBar();
    m.visibleHeight = m_scrollArea->viewport()->height();
    // The document height is the scroll range plus one page: minimum 0, maximum 9500 and a 500
    // viewport give 10000.
    m.documentHeight = bar->maximum() - bar->minimum() + m.visibleHeight;
    m.position = bar->value() - bar->minimum();
    return m;
}

QColor ScrollIndicator::knobColor() const
{
    return m_hovering || m_dragging ? m_accentColor : restingColor(m_dark);
}

void ScrollIndicator::setOpacity(qreal opacity)
{
    m_opacity = opacity;
    update();
}

void ScrollIndicator::scrollDidChange()
{
    refresh();
    revealThenScheduleHide();
}

void ScrollIndicator::documentDidResize()
{
    refresh();
}

void ScrollIndicator::refresh()
{
    const std::optional<QRectF> knob = knobRect();
    // A long note grows while it loads, and each step says the range changed: once the knob
    // has its least height at the top it no longer moves, and the text under it is not
    // drawn again for nothing.
    const Drawn drawn{knob, knobColor()};
    if (drawn == m_drawn)
        return;
    m_drawn = drawn;
    if (knob) {
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        // The mouse region is the knob grown by the slop; the mask also keeps the pointer's
        // enter and leave to that region, so resting over the text does not hold the knob.
        setMask(QRegion(knob->adjusted(-kHitSlop, -kHitSlop, kHitSlop, kHitSlop).toAlignedRect()));
    } else {
        // An empty QRegion would remove the mask rather than empty it: no knob, no mouse.
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        clearMask();
    }
    update();
}

void ScrollIndicator::revealThenScheduleHide()
{
    // The timer is stopped first, so a hide scheduled earlier cannot cut short the knob shown now.
    m_hideTimer->stop();
    if (!knobRect()) {
        if (m_shown) {
            m_shown = false;
            setKnobVisible(false);
        }
        return;
    }
    if (!m_shown) {
        m_shown = true;
        setKnobVisible(true);
    }
    // While hovered or dragged the knob stays up; leaveEvent and mouseReleaseEvent call back here
    // to schedule the hide.
    if (m_hovering || m_dragging)
        return;
    // The guard makes a timer firing after destruction do nothing. State is checked again because
    // hover or drag may have begun meanwhile.
    QPointer<ScrollIndicator> self(this);
    m_hideTimer->start(kHideDelay, [self] {
        if (!self || self->m_hovering || self->m_dragging || !self->m_shown)
            return;
        self->m_shown = false;
        self->setKnobVisible(false);
    });
}

void ScrollIndicator::setKnobVisible(bool visible)
{
    const qreal target = visible ? 1.0 : 0.0;
    const std::chrono::milliseconds duration = visible ? m_fadeIn : m_fadeOut;
    // A running fade is stopped and the new one starts from the current opacity, so a fade-in
    // after a half-done fade-out continues smoothly.
    m_fade->stop();
    if (duration.count() <= 0) {
        setOpacity(target);
        return;
    }
    m_fade->setDuration(int(duration.count()));
    m_fade->setStartValue(m_opacity);
    m_fade->setEndValue(target);
    m_fade->start();
}

void ScrollIndicator::paintEvent(QPaintEvent *)
{
    const std::optional<QRectF> knob = knobRect();
    if (!knob || m_opacity <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(knobColor());
    // A radius of half the width rounds both ends fully.
    const qreal radius = knob->width() / 2;
    painter.drawRoundedRect(*knob, radius, radius);
}

void ScrollIndicator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The knob's height and right-aligned x depend on the widget's own size.
    refresh();
}

void ScrollIndicator::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    // Hover counts only over a knob that exists; it stops the hide timer and reveals the knob if
    // it had faded.
    if (!knobRect())
        return;
    m_hovering = true;
    m_hideTimer->stop();
    if (!m_shown) {
        m_shown = true;
        setKnobVisible(true);
    }
    refresh();
}

void ScrollIndicator::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovering = false;
    refresh();
    revealThenScheduleHide();
}

void ScrollIndicator::mousePressEvent(QMouseEvent *event)
{
    const std::optional<QRectF> knob = knobRect();
    const QPointF point = event->position();
    // Ignored presses go on to the parent widget, so a click just outside the slop still reaches
    // the text.
    if (event->button() != Qt::LeftButton || !knob
        || !knob->adjusted(-kHitSlop, -kHitSlop, kHitSlop, kHitSlop).contains(point)) {
        event->ignore();
        return;
    }
    m_dragging = true;
    // Keeping the grab offset stops the knob from jumping: the point that was pressed stays under
    // the pointer while dragging.
    m_dragGrabOffset = point.y() - knob->top();
    refresh();
    event->accept();
}

void ScrollIndicator::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !m_scrollArea)
        return;
    const std::optional<QRectF> knob = knobRect();
    if (!knob)
        return;
    QScrollBar *bar = m_scrollArea->verticalScrollBar();
    const std::optional<qreal> position =
        dragPosition(event->position().y(), m_dragGrabOffset, height(), knob->height(), bar->maximum() - bar->minimum());
    if (position)
        bar->setValue(bar->minimum() + qRound(*position));
    refresh();
}

void ScrollIndicator::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        event->ignore();
        return;
    }
    m_dragging = false;
    refresh();
    // Once the drag ends the hide timer starts, unless the pointer is still hovering.
    revealThenScheduleHide();
}
