/*
 * Draws a checkable on/off switch whose track colour follows the checked state, the colour scheme
 * and whether the button is enabled; the knob sits at the track's right end when on. showState
 * sets the state from stored values without signalling, while a user click goes through
 * QAbstractButton's usual checking.
 */
#include "settings/SwitchToggle.h"

#include "settings/SettingsStyle.h"

#include <QPainter>
#include <QSignalBlocker>

SwitchToggle::SwitchToggle(Size size, QWidget *parent) : QAbstractButton(parent), m_size(size)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

void SwitchToggle::showState(bool on)
{
    // This blocks toggled() from setChecked, so following a stored value does not look like a user
    // change.
    const QSignalBlocker block(this);
    setChecked(on);
}

QSize SwitchToggle::sizeHint() const
{
    return m_size == Size::small ? QSize(32, 18) : QSize(26, 15);
}

void SwitchToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize hint = sizeHint();
    // The track keeps the hinted size even if the widget is taller. It is centred vertically and
    // shifted half a pixel for crisp edges: small in an 18 tall widget gives a track at y 0.5, 31
    // × 17, radius 8.5.
    const QRectF track(QPointF(0.5, (height() - hint.height()) / 2.0 + 0.5),
                       QSizeF(hint.width() - 1, hint.height() - 1));
    const qreal radius = track.height() / 2;
    const bool on = isChecked();
    const bool dark = SettingsStyle::scheme(this) == ColorScheme::dark;

    QColor fill = on ? SettingsStyle::accent(this)
                     : SettingsStyle::color(this, dark ? SemanticColor::separator : SemanticColor::tertiaryLabel);
    // Off in a light scheme is faded with withAlpha 0.55; a disabled switch adds 0.45 on top in
    // either state.
    if (!on && !dark)
        fill = SettingsStyle::withAlpha(fill, 0.55);
    if (!isEnabled())
        fill = SettingsStyle::withAlpha(fill, 0.45);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, radius, radius);

    const qreal inset = 1.5;
    const qreal knob = track.height() - 2 * inset;
    // For the small size the knob is 17 − 3 = 14; it sits at x 2 when off and at 31.5 − 1.5 − 14 =
    // 16 when on.
    const qreal x = on ? track.right() - inset - knob : track.left() + inset;
    p.setBrush(QColor(Qt::white));
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    p.drawEllipse(QRectF(x, track.top() + inset, knob, knob));

    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(SettingsStyle::withAlpha(SettingsStyle::accent(this), 0.5), 2));
        p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }
}
