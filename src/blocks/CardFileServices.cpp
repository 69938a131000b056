/*
 * Builds the desktop implementation of the card file services: opening with the default
 * application, revealing a file through the file manager's D-Bus interface with a folder fallback,
 * and a non-blocking image picker.
 */
#include "blocks/CardFileServices.h"

#include "blocks/AttachmentPicker.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {

void revealInFileManager(const QString &path)
{
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The call is tried only when the session bus is up and the service is registered; otherwise,
    // or when the send fails, the containing folder is opened instead.
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value()) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                           service, QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
        // No reply is awaited: the file manager may take its time to come up.
        if (bus.send(call))
            return;
    }
    // absolutePath() is the folder that holds the file, not the file itself.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace

CardFileServices CardFileServices::system()
{
    CardFileServices services;
    services.openFile = [](const QString &path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    services.revealFile = revealInFileManager;
    services.pickImage = [](QWidget *parent, std::function<void(const QString &)> chosen) {
        AttachmentPicker::open(parent, true, std::move(chosen), QStringLiteral("画像を選択"));
    };
    return services;
}
