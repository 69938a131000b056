/*
 * Forwards the timeline's calls to the editor's coordinator through a QPointer, so a coordinator
 * deleted elsewhere reads as none and each call then does nothing.
 */
#include "editor/EditorController.h"

#include "editor/EditorCoordinator.h"
#include "editor/PendingEdits.h"

EditorController::EditorController(QObject *parent)
    : QObject(parent)
{
}

void EditorController::setCoordinator(EditorCoordinator *coordinator)
{
    // The same coordinator again returns before the signal, so a rebuild that plugs in the same
    // one announces nothing.
    if (m_coordinator.data() == coordinator)
        return;
    m_coordinator = coordinator;
    // Queued, so coordinatorChanged reaches its listeners on a later turn of the event loop, not
    // inside the caller's build or update.
    QMetaObject::invokeMethod(this, &EditorController::coordinatorChanged, Qt::QueuedConnection);
}

qreal EditorController::currentScrollOffset() const
{
    return m_coordinator ? m_coordinator->currentScrollOffset() : 0;
}

void EditorController::showSearchResult(int index)
{
    if (m_coordinator)
        m_coordinator->showSearchResult(index);
}

void EditorController::flushPendingSave()
{
    if (m_coordinator)
        m_coordinator->flushPendingSave();
}

void EditorController::commitPendingEdits()
{
    if (m_coordinator)
        PendingEdits::commitBeforeEnd(*m_coordinator);
}

void EditorController::focus()
{
    if (m_coordinator)
        m_coordinator->focus();
}

void EditorController::scrollToBottom()
{
    if (m_coordinator)
        m_coordinator->scrollToBottom();
}

void EditorController::scrollToNote(int index)
{
    if (m_coordinator)
        m_coordinator->scrollToNote(index);
}

void EditorController::restoreScrollOffset(qreal y)
{
    if (m_coordinator)
        m_coordinator->restoreScrollOffset(y);
}
