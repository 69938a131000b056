#include "theme/ThemeApplier.h"

#include "theme/ThemeService.h"

#include <QGuiApplication>

ThemeApplier::ThemeApplier(ThemeService &service, QObject *parent)
    : QObject(parent)
{
    apply(service.theme());
    connect(&service, &ThemeService::themeChanged, this, &ThemeApplier::apply);
}

void ThemeApplier::apply(NarveloTheme theme)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    QGuiApplication::setPalette(theme.applicationPalette());
}
