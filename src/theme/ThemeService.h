#pragma once

#include "theme/NarveloTheme.h"

#include <QObject>

class AppSettings;

// The current colour theme, read once and kept, so drawing code does not parse the
// preference on every paint. It follows the preference: whoever writes
// "appearance.theme" through AppSettings (the settings window, the light/dark switch)
// reaches every listener through `themeChanged`. A stored value that names no theme
// reads as tokyo and is left as it is.
class ThemeService : public QObject
{
    Q_OBJECT
public:
    explicit ThemeService(AppSettings &settings, QObject *parent = nullptr);

    NarveloTheme theme() const { return m_theme; }

signals:
    // Emitted once per actual change of the resolved theme, after `theme()` returns it.
    void themeChanged(NarveloTheme theme);

private:
    void reload();

    AppSettings &m_settings;
    NarveloTheme m_theme;
};
