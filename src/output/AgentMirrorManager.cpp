/*
 * Keeps a mirror folder in step with the note, on top of OutputManager. noteChanged stores the
 * latest text and then either mirrors at once or schedules a debounced run. mirrorNow copies the
 * destination, the stored path, the text and the destination epoch into a job. The job's
 * writer-thread part resolves the folder and calls performMirror, then hands finishMirror back to
 * the window's thread. Choosing a folder runs through the chooser and, when there are conflicts, a
 * confirmation, then storing, optionally enabling, and a first mirror. The display state is
 * updated through setters that emit only when a value changes.
 */
#include "output/AgentMirrorManager.h"

#include "foundation/AppSettings.h"
#include "output/AgentMirrorEngine.h"
#include "output/DestinationChooser.h"
#include "output/OutputTexts.h"

#include <QPointer>

namespace {

// The enabled flag is registered with OutputManager together with the value false.
const QString kEnabledKey = QStringLiteral("agentMirror.enabled");
const QString kFolderKey = QStringLiteral("agentMirror.bookmark");

} // namespace

// What a mirror run found on the writer thread.
struct AgentMirrorManager::Run
{
    // The outcome of resolving the stored folder: its target, its folder and any warning.
    DestinationFolder::Use use;
    AgentMirrorEngine::Result result;
    QDateTime date; // "note.md"'s modification time after a successful run
};

AgentMirrorManager &AgentMirrorManager::shared()
{
    // Made with new on the first call and held by a function-local static pointer.
    static AgentMirrorManager *instance = new AgentMirrorManager();
    return *instance;
}

AgentMirrorManager::AgentMirrorManager(const OutputEnvironment &env, QObject *parent)
    : OutputManager(kEnabledKey, false, kFolderKey, DestinationFolder::Policy::Mirror,
                    {OutputTexts::mirrorInTrash(), OutputTexts::mirrorNoAccess(), OutputTexts::mirrorUnresolved()},
                    env, parent)
{
    // The display state reflects the stored folder before any note arrives.
    refreshDestinationInfo();
}

void AgentMirrorManager::noteChanged(const QString &content)
{
    // The text is kept even while mirroring is disabled, so mirrorNow has something to write once
    // it is enabled.
    m_latestContent = content;
    if (!isEnabled())
        return;
    // While the first write is still under way, later changes wait for the debounce as they
    // would after it.
    if (!m_lastMirrorDate.isValid() && !isWriting())
        mirrorNow();
    else
        scheduleMirror();
}

void AgentMirrorManager::scheduleMirror()
{
    schedule(debounce, [this] { mirrorNow(); });
}

void AgentMirrorManager::mirrorNow()
{
    // A scheduled run is cancelled because this run covers it.
    stopTimer();
    if (!hasContent())
        return;
    // Everything the run needs is taken now; the settings are not read on the writer thread.
    const DestinationFolder destination = m_destination;
    const QString stored = m_destination.storedPath();
    // Copied into the job, so a later noteChanged does not alter the text of this run.
    const QString content = *m_latestContent;
    // finishMirror drops the run when the epoch has changed since this point.
    const quint64 epoch = destinationEpoch();
    submit([this, destination, stored, content, epoch] {
        Run run;
        run.use = destination.useStored(stored);
        // With no usable folder, performMirror is not called and run.result keeps its defaults.
        if (run.use.target != DestinationFolder::Target::Nothing) {
            run.result = AgentMirrorEngine::performMirror(content, run.use.folder);
            if (run.result.ok)
                run.date = AgentMirrorEngine::lastMirrorDate(run.use.folder);
        }
        // Only the step below touches the manager, on the window's thread.
        return CoalescingRunQueue::Apply([this, run, epoch] { finishMirror(run, epoch); });
    });
}

void AgentMirrorManager::finishMirror(const Run &run, quint64 epoch)
{
    // A run for an older destination applies nothing, not even its warning.
    if (epoch != destinationEpoch())
        return;
    // The warning is applied even when the folder turned out to be unusable.
    applyWarning(run.use.warning);
    // With no target, the last error is left as it was.
    if (run.use.target == DestinationFolder::Target::Nothing)
        return;
    if (!run.result.ok) {
        setLastError(run.result.error);
        return;
    }
    // A success clears any earlier error.
    setLastMirrorDate(run.date);
    setLastError(QString());
}

void AgentMirrorManager::setEnabled(bool on)
{
    // With no resolvable folder, the chooser opens and the enabled state is not stored; the
    // current, unchanged state is emitted.
    if (on && m_destination.resolve().isEmpty()) {
        chooseDestination(true);
        emit enabledChanged(isEnabled());
        return;
    }
    storeEnabled(on);
    emit enabledChanged(on);
    // Turning mirroring off cancels only the timer; a run already submitted still reaches
    // finishMirror.
    if (on)
        mirrorNow();
    else
        stopTimer();
}

void AgentMirrorManager::chooseDestination(bool thenEnable)
{
    // m_choosing keeps a second chooser or confirmation from opening while one is showing.
    if (!m_chooser || m_choosing)
        return;
    m_choosing = true;
    // The callback can arrive after the manager is gone; QPointer turns it into a no-op.
    const QPointer<AgentMirrorManager> self(this);
    m_chooser->chooseFolder({OutputTexts::mirrorFolderAccept(), OutputTexts::mirrorFolderMessage()},
                            [self, thenEnable](const QString &folder) {
                                if (self)
                                    self->folderChosen(folder, thenEnable);
                            });
}

void AgentMirrorManager::folderChosen(const QString &folder, bool thenEnable)
{
    m_choosing = false;
    // An empty folder means the choice was cancelled.
    if (folder.isEmpty() || !m_chooser)
        return;
    const QStringList conflicts = AgentMirrorEngine::conflictingFiles(folder);
    if (conflicts.isEmpty()) {
        useChosenFolder(folder, thenEnable);
        return;
    }
    const Confirmation question{OutputTexts::overwriteMessage(), OutputTexts::overwriteInformative(conflicts),
                                OutputTexts::overwriteAccept(), OutputTexts::overwriteReject()};
    // Still choosing while the confirmation is showing.
    m_choosing = true;
    const QPointer<AgentMirrorManager> self(this);
    m_chooser->confirm(question, [self, folder, thenEnable](bool accepted) {
        if (!self)
            return;
        self->m_choosing = false;
        if (accepted)
            self->useChosenFolder(folder, thenEnable);
    });
}

void AgentMirrorManager::useChosenFolder(const QString &folder, bool thenEnable)
{
    QString error;
    // On failure the folder is not used, and the enabled state is not changed.
    if (!m_destination.store(folder, &error)) {
        setLastError(OutputTexts::mirrorFolderFailedPrefix() + error);
        return;
    }
    if (thenEnable) {
        storeEnabled(true);
        emit enabledChanged(true);
    }
    // The display state is refreshed before the first mirror into the new folder.
    refreshDestinationInfo();
    mirrorNow();
}

QString AgentMirrorManager::revealDestination()
{
    // Only the folder is returned; the warning in `use` is not applied here.
    const DestinationFolder::Use use = useDestination();
    return use.folder;
}

void AgentMirrorManager::flushPendingMirror()
{
    // The pending run is submitted before finishWrites is called.
    startPendingMirror();
    finishWrites();
}

void AgentMirrorManager::startPendingMirror()
{
    // takePendingWrite is called first, so the pending write is taken even while mirroring is
    // disabled.
    if (takePendingWrite() && isEnabled())
        mirrorNow();
}

void AgentMirrorManager::refreshDestinationInfo()
{
    destinationChanged();
    const QString folder = m_destination.resolve();
    // Clearing the last date makes the next noteChanged mirror at once, unless a write is still
    // running.
    if (folder.isEmpty()) {
        setHasDestination(false);
        setDestinationDisplayPath(QString());
        setLastMirrorDate(QDateTime());
        return;
    }
    setHasDestination(true);
    setDestinationDisplayPath(m_destination.displayPath(m_destination.storedPath()));
    // Read from disk, so a mirror written before this folder was loaded counts.
    setLastMirrorDate(AgentMirrorEngine::lastMirrorDate(folder));
}

void AgentMirrorManager::setLastMirrorDate(const QDateTime &date)
{
    // An equal value emits nothing.
    if (m_lastMirrorDate == date)
        return;
    m_lastMirrorDate = date;
    emit lastMirrorDateChanged();
}

void AgentMirrorManager::setHasDestination(bool has)
{
    if (m_hasDestination == has)
        return;
    m_hasDestination = has;
    emit hasDestinationChanged();
}
