#include "theme/ThemeApplier.h"

#include "theme/NoteStyle.h"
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
    // The interface in the note's family, so Japanese labels keep the line height of Latin ones.
    const QFont font = NoteStyle::primaryFont();
    if (QGuiApplication::font() != font)
        QGuiApplication::setFont(font);
}
