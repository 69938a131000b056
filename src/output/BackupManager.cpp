#include "output/BackupManager.h"

#include "foundation/AppSettings.h"
#include "foundation/Clock.h"
#include "output/BackupEngine.h"
#include "output/DestinationChooser.h"
#include "output/OutputTexts.h"

#include <QPointer>
#include <QScopeGuard>

namespace {

const QString kEnabledKey = QStringLiteral("backup.enabled");
const QString kFolderKey = QStringLiteral("backup.bookmark");

} // namespace

// What a backup run found on the writer thread.
struct BackupManager::Run
{
    DestinationFolder::Use use;
    BackupEngine::Result result;
    QDateTime latest; // the newest stamp in the folder after a successful run
};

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
    // While the first backup is still being written, later changes wait for the debounce
    // as they would after it.
    if (!m_lastBackupDate.isValid() && !isWriting()) {
        startBackup();
        return;
    }
    scheduleBackup();
    prepareBackup();
}

void BackupManager::prepareBackup()
{
    // Only a backup that waits for its time is prepared, once per text, and never in place
    // of a run (a busy writer tries again when its run is done).
    if (isWriting() || !hasContent() || !hasPendingWrite() || !m_lastBackupDate.isValid())
        return;
    const QString content = *m_latestContent;
    if (!m_preparedText.isNull() && m_preparedText.constData() == content.constData()
        && m_preparedText.size() == content.size())
        return;
    // Paced: a text that comes within the pace of the last preparation's start waits for
    // it to pass, and the latest text then is prepared (the wait's end forgets that start).
    if (m_paceTimer && m_paceTimer->isActive())
        return;
    const qint64 nowMs = m_env.clock->nowMs();
    if (m_lastPreparationMs) {
        const qint64 waited = nowMs - *m_lastPreparationMs;
        const qint64 pace = preparationPace.count();
        if (waited >= 0 && waited < pace) {
            if (!m_paceTimer)
                m_paceTimer = m_env.makeTimer();
            m_paceTimer->start(std::chrono::milliseconds(pace - waited), [this] {
                m_lastPreparationMs.reset();
                prepareBackup();
            });
            return;
        }
    }
    m_lastPreparationMs = nowMs;
    m_preparedText = content;
    const DestinationFolder destination = m_destination;
    const QString stored = m_destination.storedPath();
    const QDateTime now = m_env.clock->now();
    submit([this, destination, stored, content, now, prepared = m_prepared] {
        const QString folder = destination.useStored(stored).folder;
        BackupEngine::Prepared made = BackupEngine::prepareBackup(content, folder, now);
        BackupEngine::discardPrepared(*prepared);
        *prepared = std::move(made);
        // The text may have changed meanwhile.
        return CoalescingRunQueue::Apply([this] { prepareBackup(); });
    });
}

void BackupManager::scheduleBackup()
{
    schedule(debounce, [this] { startBackup(); });
}

bool BackupManager::backupNow()
{
    auto outcome = std::make_shared<std::optional<bool>>();
    startBackup(outcome);
    finishWrites();
    return outcome->value_or(false);
}

void BackupManager::startBackup(const std::shared_ptr<std::optional<bool>> &outcome)
{
    stopTimer();
    if (!hasContent())
        return;
    // Everything the run needs is taken now, on the window's thread; the settings and the
    // clock are not read on the writer thread.
    const DestinationFolder destination = m_destination;
    const QString stored = m_destination.storedPath();
    const QString content = *m_latestContent;
    const QDateTime now = m_env.clock->now();
    const QTimeZone zone = m_env.timeZone();
    const quint64 epoch = destinationEpoch();
    submit([this, destination, stored, content, now, zone, epoch, outcome, prepared = m_prepared] {
        Run run;
        run.use = destination.useStored(stored);
        run.result = BackupEngine::performBackup(content, run.use.folder, now, keepCount, zone, *prepared);
        *prepared = {};
        if (run.result.ok)
            run.latest = BackupEngine::latestBackupDate(run.use.folder, zone);
        // Only the step below touches the manager, on the window's thread.
        return CoalescingRunQueue::Apply([this, run, epoch, outcome] { finishBackup(run, epoch, outcome); });
    });
}

void BackupManager::finishBackup(const Run &run, quint64 epoch, const std::shared_ptr<std::optional<bool>> &outcome)
{
    // A change that came while this run was written is prepared now.
    const auto prepareNext = qScopeGuard([this] { prepareBackup(); });
    if (outcome)
        *outcome = run.result.ok;
    if (epoch != destinationEpoch())
        return;
    applyWarning(run.use.warning);
    if (!run.result.ok) {
        setLastError(run.result.error);
        return;
    }
    if (!run.result.writtenPath.isEmpty() || !m_lastBackupDate.isValid())
        setLastBackupDate(run.latest);
    setLastError(QString());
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
    startBackup();
}

void BackupManager::resetDestination()
{
    m_destination.forget();
    refreshDestinationInfo();
    startBackup();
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
    startPendingBackup();
    finishWrites();
    // No run is left: a preparation no backup took (nothing was due, the switch is off) is
    // not left in the folder.
    BackupEngine::discardPrepared(*m_prepared);
    *m_prepared = {};
    if (m_paceTimer)
        m_paceTimer->stop();
}

void BackupManager::startPendingBackup()
{
    if (takePendingWrite() && isEnabled())
        startBackup();
}

void BackupManager::refreshDestinationInfo()
{
    destinationChanged();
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
