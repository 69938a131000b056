#include "app/ApplicationIdentity.h"

#include <QGuiApplication>

namespace ApplicationIdentity {

QIcon icon()
{
    // The sizes the desktop's theme holds, so each size is the one drawn for it (16 and 24
    // pixels are redrawn on their own grids; the scalable artwork blurs there).
    QIcon result;
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        const QString size = QString::number(side);
        result.addFile(QStringLiteral(":/narvelo/icon/%1x%1/apps/%2.png").arg(size, QString::fromUtf16(kDesktopId)),
                       QSize(side, side));
    }
    return result;
}

void apply()
{
    QGuiApplication::setApplicationName(QString::fromUtf16(kName));
    QGuiApplication::setDesktopFileName(QString::fromUtf16(kDesktopId));
    QGuiApplication::setWindowIcon(icon());
}

} // namespace ApplicationIdentity
