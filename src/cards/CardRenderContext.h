#pragma once

#include "theme/ColorScheme.h"
#include "theme/NarveloTheme.h"

#include <QDate>

// What a card is drawn for besides its size and scale: the theme, the light or dark
// appearance it is drawn in (the theme's own, as the application follows the theme), and
// the local day, which only cards whose drawing changes with the day take into account.
struct CardRenderContext
{
    NarveloTheme theme;
    ColorScheme appearance = ColorScheme::light;
    QDate localDay;

    static CardRenderContext forTheme(NarveloTheme theme, QDate localDay = QDate())
    {
        return {theme, theme.colorScheme(), localDay};
    }
};
