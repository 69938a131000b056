/*
 * Holds the resolved theme and re-resolves it only when the theme setting key changes, emitting
 * `themeChanged` only when the result differs.
 */
#include "theme/ThemeService.h"

#include "foundation/AppSettings.h"

ThemeService::ThemeService(AppSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_theme(NarveloTheme::current(settings))
{
    // Registering the type lets queued connections carry a NarveloTheme in `themeChanged`.
    qRegisterMetaType<NarveloTheme>();
    connect(&m_settings, &AppSettings::changed, this, [this](const QString &key) {
        if (key == NarveloTheme::kSettingKey)
            reload();
    });
}

void ThemeService::reload()
{
    const NarveloTheme next = NarveloTheme::current(m_settings);
    // Writing the same theme again emits nothing.
    if (next == m_theme)
        return;
    m_theme = next;
    emit themeChanged(m_theme);
}
