#pragma once

#include <QString>
#include <QStringList>

// The fixed Japanese texts of the mirror and backup folders: dialog labels, the overwrite
// warning, the six folder warnings and the error prefixes. The settings tabs and the
// dialogs show exactly these.
namespace OutputTexts {

// Mirror folder dialog and the overwrite warning.
QString mirrorFolderAccept();
QString mirrorFolderMessage();
QString overwriteMessage();
QString overwriteInformative(const QStringList &conflicts);
QString overwriteAccept();
QString overwriteReject();
QString mirrorFolderFailedPrefix();

// Why the mirror folder cannot be used; nothing is written.
QString mirrorInTrash();
QString mirrorNoAccess();
QString mirrorUnresolved();

// Backup folder dialog and buttons.
QString backupFolderAccept();
QString backupFolderMessage();
QString backupFolderFailedPrefix();
QString backupNowButton();
QString resetDestinationButton();

// Why the chosen backup folder is not used; backups go to the default folder.
QString backupInTrash();
QString backupNoAccess();
QString backupUnresolved();

// Descriptions of our own failures, shown after the prefixes above or as lastError.
QString folderMissing(const QString &path);
QString notAFolder(const QString &path);
QString writeFailed(const QString &fileName, const QString &detail);
QString defaultFolderUnavailable();
QString nameTaken();

} // namespace OutputTexts
