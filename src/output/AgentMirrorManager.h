#pragma once

#include "output/OutputManager.h"

#include <QDateTime>

// Keeps the agent mirror folder in step with the note. The timeline hands every change to
// noteChanged(); with the switch on, the first change is written at once while the folder
// holds no "note.md", and later changes 2 seconds after the last one of a burst.
//
// The writes happen on the manager's writer thread (see OutputManager). At quit the
// application hands the pending write over (startPendingMirror) once the editor committed
// its edit, saves the note meanwhile, then waits for it (flushPendingMirror), so the last
// edit reaches the folder.
class AgentMirrorManager : public OutputManager
{
    Q_OBJECT
    Q_PROPERTY(QDateTime lastMirrorDate READ lastMirrorDate NOTIFY lastMirrorDateChanged)
    Q_PROPERTY(bool hasDestination READ hasDestination NOTIFY hasDestinationChanged)
public:
    static constexpr std::chrono::milliseconds debounce{2000};

    static AgentMirrorManager &shared();

    explicit AgentMirrorManager(const OutputEnvironment &env = {}, QObject *parent = nullptr);

    // The modification time of the folder's "note.md" as last read; invalid when none.
    QDateTime lastMirrorDate() const { return m_lastMirrorDate; }
    // A chosen folder resolved when last looked at.
    bool hasDestination() const { return m_hasDestination; }

    // The whole note text after a change.
    void noteChanged(const QString &content);
    // Hands the latest text to the writer thread now, whatever the switch (the settings tab
    // disables its button while the switch is off); after a run already under way.
    void mirrorNow();
    // The switch. Switching on without a usable folder asks for one first and stays off when
    // none is chosen; switching on writes at once; switching off drops a pending write.
    void setEnabled(bool on);
    // Asks for a folder, confirms overwriting the mirror's file names found there, stores the
    // folder and writes into it at once, whatever the switch. `thenEnable` also turns the
    // switch on. The dialogs answer later; nothing happens while one is already open.
    void chooseDestination(bool thenEnable);
    // The folder to show in the file manager; empty (with the warning set) when the chosen
    // folder cannot be used, or when none was chosen.
    QString revealDestination();
    // Writes a pending delayed change now, when the switch is on, and waits until every
    // run handed to the writer thread is on disk.
    void flushPendingMirror();
    // Hands a pending delayed change to the writer thread now, when the switch is on,
    // without waiting for it.
    void startPendingMirror();

signals:
    void lastMirrorDateChanged();
    void hasDestinationChanged();

private:
    struct Run;
    void finishMirror(const Run &run, quint64 epoch);
    void scheduleMirror();
    void folderChosen(const QString &folder, bool thenEnable);
    void useChosenFolder(const QString &folder, bool thenEnable);
    void refreshDestinationInfo();
    void setLastMirrorDate(const QDateTime &date);
    void setHasDestination(bool has);

    QDateTime m_lastMirrorDate;
    bool m_hasDestination = false;
};
