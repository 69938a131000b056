/*
 * Styles a QLabel as a small, wrapping plain-text caption and sets it to the secondary label
 * colour when built and on each palette change, so it follows a switch between light and dark.
 */
#include "settings/SettingsCaption.h"

#include "settings/SettingsStyle.h"

#include <QEvent>

SettingsCaption::SettingsCaption(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setFont(SettingsStyle::font(11));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    recolor();
}

void SettingsCaption::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        recolor();
}

void SettingsCaption::recolor()
{
    SettingsStyle::setTextColor(this, SettingsStyle::color(this, SemanticColor::secondaryLabel));
}
