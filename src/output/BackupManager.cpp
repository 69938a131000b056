#include "output/BackupManager.h"

#include "foundation/AppSettings.h"
#include "foundation/Clock.h"
#include "output/BackupEngine.h"
#include "output/DestinationChooser.h"
#include "output/OutputTexts.h"

#include <QPointer>

namespace {

const QString kEnabledKey = QStringLiteral("backup.enabled");
const QString kFolderKey = QStringLiteral("backup.bookmark");

} // namespace

BackupManager &BackupManager::shared()
{
    static BackupManager *instance = new BackupManager();
    return *instance;
}

BackupManager::BackupManager(const OutputEnvironment &env, QObject *parent)
    : OutputManager(kEnabledKey, true, kFolderKey, DestinationFolder::Policy::Backup,
                    {OutputTexts::backupInTrash(), OutputTexts::backupNoAccess(), OutputTexts::backupUnresolved()},
                    env, parent)
{
    refreshDestinationInfo();
}

void BackupManager::noteChanged(const QString &content)
{
    m_latestContent = content;
    if (!isEnabled())
        return;
    if (!m_lastBackupDate.isValid())
        backupNow();
    else
        scheduleBackup();
}

void BackupManager::scheduleBackup()
{
    schedule(debounce, [this] { backupNow(); });
}

bool BackupManager::backupNow()
{
    stopTimer();
    if (!hasContent())
        return false;
    const DestinationFolder::Use use = useDestination();
    const QTimeZone zone = m_env.timeZone();
    const BackupEngine::Result result =
        BackupEngine::performBackup(*m_latestContent, use.folder, m_env.clock->now(), keepCount, zone);
    if (!result.ok) {
        setLastError(result.error);
        return false;
    }
    if (!result.writtenPath.isEmpty() || !m_lastBackupDate.isValid())
        setLastBackupDate(BackupEngine::latestBackupDate(use.folder, zone));
    setLastError(QString());
    return true;
}

bool BackupManager::backupNow(const QString &content)
{
    m_latestContent = content;
    return backupNow();
}

void BackupManager::chooseDestination()
{
    if (!m_chooser || m_choosing)
        return;
    m_choosing = true;
    const QPointer<BackupManager> self(this);
    m_chooser->chooseFolder({OutputTexts::backupFolderAccept(), OutputTexts::backupFolderMessage()},
                            [self](const QString &folder) {
                                if (self)
                                    self->folderChosen(folder);
                            });
}

void BackupManager::folderChosen(const QString &folder)
{
    m_choosing = false;
    if (folder.isEmpty())
        return;
    QString error;
    if (!m_destination.store(folder, &error)) {
        setLastError(OutputTexts::backupFolderFailedPrefix() + error);
        return;
    }
    refreshDestinationInfo();
    backupNow();
}

void BackupManager::resetDestination()
{
    m_destination.forget();
    refreshDestinationInfo();
    backupNow();
}

void BackupManager::setEnabled(bool on)
{
    storeEnabled(on);
    emit enabledChanged(on);
    if (on)
        scheduleBackup();
    else
        stopTimer();
}

QString BackupManager::revealDestination()
{
    return useDestination().folder;
}

void BackupManager::flushPendingBackup()
{
    if (takePendingWrite() && isEnabled())
        backupNow();
}

void BackupManager::refreshDestinationInfo()
{
    const QTimeZone zone = m_env.timeZone();
    const QString folder = m_destination.resolve();
    if (folder.isEmpty()) {
        setUsesCustomDestination(false);
        setDestinationDisplayPath(m_destination.displayPath(m_destination.defaultFolder()));
        setLastBackupDate(BackupEngine::latestBackupDate(m_destination.defaultFolder(), zone));
        return;
    }
    setUsesCustomDestination(true);
    setDestinationDisplayPath(m_destination.displayPath(m_destination.storedPath()));
    setLastBackupDate(BackupEngine::latestBackupDate(folder, zone));
}

void BackupManager::setLastBackupDate(const QDateTime &date)
{
    if (m_lastBackupDate == date)
        return;
    m_lastBackupDate = date;
    emit lastBackupDateChanged();
}

void BackupManager::setUsesCustomDestination(bool uses)
{
    if (m_usesCustomDestination == uses)
        return;
    m_usesCustomDestination = uses;
    emit usesCustomDestinationChanged();
}
