/*
 * Draws a one-pixel-high bar that stretches across its width, filled with the separator colour of
 * the current scheme.
 */
#include "settings/SettingsDivider.h"

#include "settings/SettingsStyle.h"

#include <QPainter>

SettingsDivider::SettingsDivider(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsDivider::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), SettingsStyle::color(this, SemanticColor::separator));
}
