#pragma once

#include "foundation/OneShotTimer.h"
#include "output/DestinationFolder.h"
#include "output/OutputEnvironment.h"
#include "foundation/CoalescingRunQueue.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class DestinationChooser;

// What the mirror and backup managers share: the latest note text, the debounce timer, the
// chosen folder and the state a settings tab shows. Two kinds of trouble are kept apart:
// `destinationWarning` (the chosen folder cannot be used; a fixed text) and `lastError` (a
// write or a folder choice failed; cleared by the next success).
//
// A run's file work (listing, comparing, writing with its disk syncs, pruning) happens on
// the manager's writer thread; its result (errors, warning, dates) is applied here on the
// window's thread, run after run in order.
class OutputManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QString destinationWarning READ destinationWarning NOTIFY destinationWarningChanged)
    Q_PROPERTY(QString destinationDisplayPath READ destinationDisplayPath NOTIFY destinationDisplayPathChanged)
    Q_PROPERTY(bool enabled READ isEnabled NOTIFY enabledChanged)
public:
    ~OutputManager() override;

    // The dialogs for choosing a folder; without one, choosing does nothing. Not owned.
    void setChooser(DestinationChooser *chooser) { m_chooser = chooser; }

    QString lastError() const { return m_lastError; }
    QString destinationWarning() const { return m_destinationWarning; }
    QString destinationDisplayPath() const { return m_destinationDisplayPath; }
    bool isEnabled() const;

    // The folder path as chosen; empty when none is stored.
    QString chosenPath() const { return m_destination.storedPath(); }

    // A delayed write is waiting for its timer.
    bool hasPendingWrite() const { return m_timer->isActive(); }
    // A run is being written on the writer thread, or waits to be.
    bool isWriting() const { return m_queue->isBusy(); }
    // Blocks until the running and the waiting run are on disk and their results applied.
    void finishWrites() { m_queue->finish(); }

signals:
    void lastErrorChanged();
    void destinationWarningChanged();
    void destinationDisplayPathChanged();
    // Emitted after every setEnabled(), also when the switch kept its value (a cancelled
    // folder choice), so a toggle that the user flipped goes back to the stored value.
    void enabledChanged(bool enabled);

protected:
    OutputManager(const QString &enabledKey, bool enabledByDefault, const QString &folderKey,
                  DestinationFolder::Policy policy, DestinationFolder::Warnings warnings,
                  const OutputEnvironment &env, QObject *parent);

    void storeEnabled(bool on);
    void setLastError(const QString &error);
    void setDestinationDisplayPath(const QString &path);
    // Where a run may write now; sets, clears or keeps the warning by the folder's policy.
    DestinationFolder::Use useDestination();
    // Applies the warning a run found (none: the warning stays as it was).
    void applyWarning(const std::optional<QString> &warning);
    // Hands a run to the writer thread (see CoalescingRunQueue::Work).
    void submit(CoalescingRunQueue::Work work) { m_queue->submit(std::move(work)); }
    // Counts changes of the chosen folder. A run that began before the latest change does
    // not show its result: it was about the earlier folder, and a run for the new one
    // follows it.
    quint64 destinationEpoch() const { return m_destinationEpoch; }
    void destinationChanged() { ++m_destinationEpoch; }
    // Restarts the debounce wait; does nothing before a note text is known.
    void schedule(std::chrono::milliseconds delay, OneShotTimer::Callback callback);
    void stopTimer() { m_timer->stop(); }
    // Ends a pending wait; true when one was pending.
    bool takePendingWrite();

    // The last text handed in and not empty.
    bool hasContent() const { return m_latestContent.has_value() && !m_latestContent->isEmpty(); }

    OutputEnvironment m_env;
    DestinationFolder m_destination;
    DestinationChooser *m_chooser = nullptr;
    bool m_choosing = false; // a folder dialog or its warning is open
    std::optional<QString> m_latestContent;

private:
    QString m_enabledKey;
    bool m_enabledByDefault;
    std::unique_ptr<OneShotTimer> m_timer;
    QString m_lastError;
    QString m_destinationWarning;
    QString m_destinationDisplayPath;
    quint64 m_destinationEpoch = 0;
    // Destroying the manager waits for the running write and applies no result.
    std::unique_ptr<CoalescingRunQueue> m_queue;
};
