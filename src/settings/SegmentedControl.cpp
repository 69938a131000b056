/*
 * Draws a fixed-size row of equal-width segments and turns clicks and arrow keys into activated()
 * signals without changing the selection; only setCurrentValue moves m_current. Every segment is
 * as wide as the widest title plus padding. segmentRect, sizeHint, painting and hit testing all
 * derive from segmentWidth and the constant height.
 */
#include "settings/SegmentedControl.h"

#include "settings/SettingsStyle.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// Track height in pixels; sizeHint adds one for the outline's half-pixel offset.
constexpr int kHeight = 22;
// Space on each side of the widest title.
constexpr int kPadding = 14;

} // namespace

SegmentedControl::SegmentedControl(QList<Segment> segments, QWidget *parent)
    : QWidget(parent), m_segments(std::move(segments))
{
    setFont(SettingsStyle::font(11));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void SegmentedControl::setCurrentValue(const QString &value)
{
    int index = -1;
    // The loop does not stop at a match, so with duplicate values the last matching segment is
    // selected.
    for (int i = 0; i < count(); ++i) {
        if (m_segments[i].value == value)
            index = i;
    }
    // No repaint when the selection is unchanged, including -1 staying -1.
    if (index == m_current)
        return;
    m_current = index;
    update();
}

int SegmentedControl::segmentWidth() const
{
    int widest = 0;
    for (const Segment &segment : m_segments)
        widest = qMax(widest, fontMetrics().horizontalAdvance(segment.title));
    // For example, titles 40 and 56 pixels wide give 56 + 2 × 14 = 84 pixels for every segment.
    return widest + 2 * kPadding;
}

QRect SegmentedControl::segmentRect(int index) const
{
    const int w = segmentWidth();
    return QRect(index * w, 0, w, kHeight);
}

QSize SegmentedControl::sizeHint() const
{
    // One extra pixel on each axis leaves room for the outline, which is drawn at a 0.5 offset.
    return QSize(segmentWidth() * count() + 1, kHeight + 1);
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 0.5 offset puts the 1 pixel stroke on pixel centres, so it stays crisp.
    const QRectF frame = QRectF(0.5, 0.5, segmentWidth() * count(), kHeight);
    const bool dark = SettingsStyle::scheme(this) == ColorScheme::dark;
    QPainterPath outline;
    outline.addRoundedRect(frame, 5, 5);
    p.fillPath(outline, SettingsStyle::color(this, SemanticColor::windowFill));

    // The selected segment is a raised face inside the track.
    if (m_current >= 0) {
        // Inset 2 at the top left and 1 at the bottom right, so the face sits inside the outline
        // stroke.
        const QRectF face = QRectF(segmentRect(m_current)).adjusted(2, 2, -1, -1);
        QPainterPath path;
        path.addRoundedRect(face, 4, 4);
        p.fillPath(path, dark ? SettingsStyle::color(this, SemanticColor::tertiaryLabel)
                              : SettingsStyle::color(this, SemanticColor::textBackground));
        p.setPen(QPen(SettingsStyle::withAlpha(SettingsStyle::color(this, SemanticColor::label), 0.12), 0.5));
        p.drawPath(path);
    }
    p.setPen(QPen(SettingsStyle::withAlpha(SettingsStyle::color(this, SemanticColor::separator), dark ? 1.0 : 0.9), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    for (int i = 1; i < count(); ++i) {
        // Dividers that touch the selected segment are skipped, since the raised face already sets
        // it apart. With three segments and segment 1 selected, neither divider (i = 1 and 2) is
        // drawn.
        if (i == m_current || i - 1 == m_current)
            continue;
        const qreal x = segmentRect(i).left() + 0.5;
        p.drawLine(QPointF(x, 5), QPointF(x, kHeight - 4));
    }

    p.setPen(SettingsStyle::color(this, SemanticColor::label));
    for (int i = 0; i < count(); ++i) {
        QFont f = font();
        f.setWeight(i == m_current ? QFont::Medium : QFont::Normal);
        p.setFont(f);
        p.drawText(segmentRect(i), Qt::AlignCenter, m_segments[i].title);
    }
    if (hasFocus()) {
        p.setPen(QPen(SettingsStyle::withAlpha(SettingsStyle::accent(this), 0.5), 2));
        p.drawRoundedRect(frame.adjusted(-0.5, -0.5, 0.5, 0.5), 5, 5);
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    for (int i = 0; i < count(); ++i) {
        // A left click outside every segment, such as on the extra pixel, emits nothing and is not
        // passed to the base class.
        if (segmentRect(i).contains(event->position().toPoint())) {
            emit activated(m_segments[i].value);
            return;
        }
    }
}

void SegmentedControl::keyPressEvent(QKeyEvent *event)
{
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    if (step == 0 || count() == 0)
        return QWidget::keyPressEvent(event);
    // With nothing selected, either arrow picks the first segment. Otherwise the step is clamped,
    // so Left on the first segment emits the first segment's value again.
    const int next = m_current < 0 ? 0 : qBound(0, m_current + step, count() - 1);
    emit activated(m_segments[next].value);
}
