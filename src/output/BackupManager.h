#pragma once

#include "foundation/OneShotTimer.h"
#include "output/BackupEngine.h"
#include "output/OutputManager.h"

#include <QDateTime>

#include <memory>
#include <optional>

// Keeps rotating backups of the note: the newest 50 in the chosen folder, or in "Backups"
// in the application data folder when none is chosen or the chosen one cannot be used. The
// switch is on unless turned off. The first change is saved at once while the folder in use
// holds no backup; later changes 60 seconds after the last one of a burst.
//
// The writes happen on the manager's writer thread (see OutputManager); backupNow() waits
// for its own. At quit the application hands the pending backup and the mirror's pending
// write to their threads (startPendingBackup) once the editor committed its edit, saves the
// note meanwhile, then waits for both (flushPendingBackup), so the last edit reaches all
// three and the three writes overlap.
//
// A backup waiting for its 60 seconds is prepared ahead, while the user pauses: the text
// compared with the newest backup and its bytes written and synced under a hidden name
// (BackupEngine::prepareBackup). When the backup falls due, at the latest at quit, and the
// text is still that one, the backup is a rename; at 10 MB that takes the disk sync out of
// the quit. The note is saved every few hundred milliseconds while the user types, so the
// preparation is paced: at most one starts per 10 seconds. A text that comes sooner waits,
// and the latest text is prepared when the 10 seconds have passed (the first change after a
// quiet spell is prepared at once). A quit within 10 seconds of a later change finds the
// prepared text stale and writes the backup at quit as before.
class BackupManager : public OutputManager
{
    Q_OBJECT
    Q_PROPERTY(QDateTime lastBackupDate READ lastBackupDate NOTIFY lastBackupDateChanged)
    Q_PROPERTY(bool usesCustomDestination READ usesCustomDestination NOTIFY usesCustomDestinationChanged)
public:
    static constexpr std::chrono::milliseconds debounce{60000};
    // The least time between the starts of two preparations of a waiting backup.
    static constexpr std::chrono::milliseconds preparationPace{10000};
    // How many backups a folder keeps; the settings tab's caption shows it.
    static constexpr int keepCount = 50;

    static BackupManager &shared();

    explicit BackupManager(const OutputEnvironment &env = {}, QObject *parent = nullptr);

    // The stamp of the newest backup in the folder in use; invalid when none.
    QDateTime lastBackupDate() const { return m_lastBackupDate; }
    // A chosen folder resolved when last looked at (false: the default folder is shown).
    bool usesCustomDestination() const { return m_usesCustomDestination; }

    // The whole note text after a change.
    void noteChanged(const QString &content);
    // Backs up the latest text now, whatever the switch, and waits until it is on disk
    // (after a backup already under way). True when that text is safely in a backup
    // afterwards (written now, or equal to the newest backup); false when it failed or no
    // text is known yet.
    bool backupNow();
    // Takes `content` as the latest text, then backs it up now: for callers that must have a
    // backup of exactly that text before they rewrite the note.
    bool backupNow(const QString &content);
    // Asks for a folder, stores it and starts a backup into it at once, whatever the switch.
    // The dialog answers later; nothing happens while one is already open.
    void chooseDestination();
    // Forgets the chosen folder and starts a backup into the default folder at once.
    void resetDestination();
    // The switch; switching on starts the 60-second wait (it does not back up at once),
    // switching off drops a pending backup.
    void setEnabled(bool on);
    // The folder to show in the file manager (the default folder, created, when the chosen
    // one cannot be used; the warning says why).
    QString revealDestination();
    // Writes a pending delayed backup now, when the switch is on, and waits until every
    // backup handed to the writer thread is on disk.
    void flushPendingBackup();
    // Hands a pending delayed backup to the writer thread now, when the switch is on,
    // without waiting for it.
    void startPendingBackup();

signals:
    void lastBackupDateChanged();
    void usesCustomDestinationChanged();

private:
    struct Run;
    // Hands a backup of the latest text to the writer thread; `outcome`, when given,
    // receives whether it succeeded.
    void startBackup(const std::shared_ptr<std::optional<bool>> &outcome = {});
    void finishBackup(const Run &run, quint64 epoch, const std::shared_ptr<std::optional<bool>> &outcome);
    void scheduleBackup();
    // Prepares the pending backup of the latest text on the writer thread, when it is idle
    // (a preparation never takes the place of a waiting backup) and the pace allows (else
    // the pace's wait tries again at its end); called again as each run ends.
    void prepareBackup();
    void folderChosen(const QString &folder);
    void refreshDestinationInfo();
    void setLastBackupDate(const QDateTime &date);
    void setUsesCustomDestination(bool uses);

    // The preparation made last; read and replaced only by the runs on the writer thread
    // (and here once they are all done).
    std::shared_ptr<BackupEngine::Prepared> m_prepared = std::make_shared<BackupEngine::Prepared>();
    // The text handed to the last preparation (held, so it is told apart by its buffer).
    QString m_preparedText;
    // When the last preparation started (the clock's milliseconds); none once the pace's
    // wait after it has ended.
    std::optional<qint64> m_lastPreparationMs;
    // The pace's wait for a text that came too soon; made at the first such text.
    std::unique_ptr<OneShotTimer> m_paceTimer;
    QDateTime m_lastBackupDate;
    bool m_usesCustomDestination = false;
};
