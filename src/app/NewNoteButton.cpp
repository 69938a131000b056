/*
 * Draws and animates the floating round button. Enter and leave events set a hover flag, which
 * starts a QVariantAnimation from the current m_progress toward 1 or 0. Each animated value is
 * stored in m_progress and repaints the button. The header's scale, shadow alpha and shadow radius
 * all derive from m_progress, so paintEvent and hitButton read the same animated size.
 */
#include "app/NewNoteButton.h"

#include "theme/SymbolIcon.h"

#include <QEnterEvent>
#include <QPainter>
#include <QVariantAnimation>

NewNoteButton::NewNoteButton(const NarveloTheme &theme, QWidget *parent) : QAbstractButton(parent), m_theme(theme)
{
    setObjectName(QStringLiteral("editor.newNote"));
    setFixedSize(kSide, kSide);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(kTitle);
    setAccessibleName(kTitle);

    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(kAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::OutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toReal();
        update();
    });
}

void NewNoteButton::setTheme(const NarveloTheme &theme)
{
    m_theme = theme;
    update();
}

QColor NewNoteButton::plusColor() const
{
    return NarveloTheme::onAccent(m_theme.accent());
}

void NewNoteButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void NewNoteButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

void NewNoteButton::setHovering(bool hovering)
{
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    // From wherever the last change left it, so a quick in and out never jumps.
    m_animation->stop();
    // Starting at m_progress rather than at 0 or 1 means leaving at 0.5 eases from 0.5 down to 0,
    // over the full duration.
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(hovering ? 1.0 : 0.0);
    m_animation->start();
}

bool NewNoteButton::hitButton(const QPoint &pos) const
{
    const QPointF d = QPointF(pos) - circleCentre();
    // At rest r = 22; fully hovered r = 22 × 1.06 = 23.32, so the clickable area grows with the
    // drawn circle.
    const qreal r = kCircle / 2.0 * scale();
    return d.x() * d.x() + d.y() * d.y() <= r * r;
}

void NewNoteButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(circleCentre());
    painter.scale(scale(), scale());

    // The shadow: rings that fade outwards, offset 2 down, as deep and wide as the hover
    // state asks; drawn by hand so it scales with the circle.
    const qreal radius = kCircle / 2.0;
    const qreal blur = shadowRadius();
    const int rings = 6;
    painter.setPen(Qt::NoPen);
    // Largest ring first, so smaller rings stack on top and the alpha piles up toward the centre.
    // At rest (alpha 0.18), ring 6 gets 0.06 × 1/6 = 0.01 and ring 1 gets 0.06.
    for (int i = rings; i >= 1; --i) {
        const qreal spread = blur * i / rings;
        QColor shade(0, 0, 0);
        shade.setAlphaF(float(shadowAlpha() * 2.0 / rings * (1.0 - qreal(i - 1) / rings)));
        painter.setBrush(shade);
        painter.drawEllipse(QPointF(0, 2), radius + spread / 2, radius + spread / 2);
    }

    painter.setBrush(m_theme.accent());
    painter.drawEllipse(QPointF(0, 0), radius, radius);
    // Rendered at the device ratio times the scale, so the plus stays sharp under the painter's
    // scaling.
    const QPixmap plus = SymbolIcon::pixmap(u"plus", kPlus, plusColor(), devicePixelRatioF() * scale());
    painter.drawPixmap(QPointF(-kPlus / 2.0, -kPlus / 2.0), plus);
}
