/*
 * Shows a symbol as a label pixmap in its role's colour. The pixmap is rebuilt whenever the
 * widget's palette changes, so a scheme switch recolours it.
 */
#include "settings/SymbolLabel.h"

#include "settings/SettingsStyle.h"
#include "theme/SymbolIcon.h"

#include <QEvent>

SymbolLabel::SymbolLabel(const QString &symbol, int pixels, SemanticColor color, QWidget *parent)
    : QLabel(parent), m_symbol(symbol), m_pixels(pixels), m_color(color)
{
    // This leaves one pixel of room on each side of the centred symbol.
    setFixedSize(pixels + 2, pixels + 2);
    setAlignment(Qt::AlignCenter);
    recolor();
}

void SymbolLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        recolor();
}

void SymbolLabel::recolor()
{
    setPixmap(SymbolIcon::pixmap(m_symbol, m_pixels, SettingsStyle::color(this, m_color), devicePixelRatioF()));
}
