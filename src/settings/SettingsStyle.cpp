/*
 * Derives fonts from the application font at fixed pixel sizes, and colours from the palette each
 * widget draws with, through SystemColors. setTextColor overrides only the text roles.
 */
#include "settings/SettingsStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

QFont SettingsStyle::font(int pixels, QFont::Weight weight)
{
    QFont f = QApplication::font();
    // Pixel sizes rather than point sizes, so text keeps the designed size whatever the screen's
    // DPI.
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

QFont SettingsStyle::monoFont(int pixels)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(pixels);
    return f;
}

ColorScheme SettingsStyle::scheme(const QWidget *widget)
{
    return SystemColors::schemeOf(widget->palette());
}

QColor SettingsStyle::color(const QWidget *widget, SemanticColor role)
{
    return SystemColors::color(role, scheme(widget));
}

QColor SettingsStyle::accent(const QWidget *widget)
{
    return widget->palette().color(QPalette::Active, QPalette::Highlight);
}

QColor SettingsStyle::withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

void SettingsStyle::setTextColor(QWidget *widget, const QColor &color)
{
    // This check prevents an endless loop: setPalette posts a palette change, the callers'
    // changeEvent answers by calling this method again, and without the check each call would post
    // another change.
    if (widget->testAttribute(Qt::WA_SetPalette)
        && widget->palette().color(QPalette::Active, QPalette::WindowText) == color)
        return;
    // A fresh palette with only these two roles set resolves just those, so every other role keeps
    // coming from the parent.
    QPalette palette;
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}
