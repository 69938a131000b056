#pragma once

#include "theme/NarveloTheme.h"

#include <QObject>

class ThemeService;

// Keeps the application palette on the current theme: the light or dark Fusion-style
// palette with the theme's accent, set when created and again on every theme change, so
// the light or dark look exists on every desktop, whatever the desktop itself uses. The
// Fusion style itself is chosen by the application entry (it needs QtWidgets). The
// application font is the note's primary font (see NoteStyle::primaryFont).
class ThemeApplier : public QObject
{
    Q_OBJECT
public:
    explicit ThemeApplier(ThemeService &service, QObject *parent = nullptr);

    // Sets the palette of `theme` and the primary font on the running application; does
    // nothing without one.
    static void apply(NarveloTheme theme);
};
