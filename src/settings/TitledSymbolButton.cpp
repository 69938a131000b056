/*
 * Puts a 12 pixel symbol icon before the button's title and rebuilds the icon on each palette
 * change, so it keeps the current label colour.
 */
#include "settings/TitledSymbolButton.h"

#include "settings/SettingsStyle.h"
#include "theme/SymbolIcon.h"

#include <QEvent>

TitledSymbolButton::TitledSymbolButton(const QString &title, const QString &symbol, QWidget *parent)
    : QPushButton(title, parent), m_symbol(symbol)
{
    setFont(SettingsStyle::font(11));
    // This keeps the button from becoming the default button that Return presses while it has
    // focus in a dialog.
    setAutoDefault(false);
    setIconSize(QSize(12, 12));
    recolor();
}

void TitledSymbolButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        recolor();
}

void TitledSymbolButton::recolor()
{
    if (m_symbol.isEmpty())
        return;
    setIcon(SymbolIcon::icon(m_symbol, 12, SettingsStyle::color(this, SemanticColor::label), devicePixelRatioF()));
}
