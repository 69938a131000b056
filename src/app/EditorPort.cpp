/*
 * Forwards each EditorPort call to the referenced EditorController. Calls that need the
 * controller's coordinator fetch it anew each time and do nothing while it holds none; in that
 * case applyHighlight answers 0 and searchHit answers an empty hit.
 */
#include "app/EditorPort.h"

#include "editor/EditorController.h"
#include "editor/EditorCoordinator.h"

void ControllerEditorPort::flushPendingSave()
{
    m_controller.flushPendingSave();
}

void ControllerEditorPort::commitPendingEdits()
{
    m_controller.commitPendingEdits();
}

qreal ControllerEditorPort::currentScrollOffset() const
{
    return m_controller.currentScrollOffset();
}

void ControllerEditorPort::restoreScrollOffset(qreal offset)
{
    m_controller.restoreScrollOffset(offset);
}

void ControllerEditorPort::scrollToTop()
{
    m_controller.scrollToNote(0);
}

void ControllerEditorPort::scrollToBottom()
{
    m_controller.scrollToBottom();
}

void ControllerEditorPort::scrollToNote(int index)
{
    m_controller.scrollToNote(index);
}

int ControllerEditorPort::applyHighlight(const QString &query, int activeIndex, bool scroll)
{
    // The coordinator is asked for on every call rather than kept, so a coordinator the controller
    // swaps in later is picked up.
    EditorCoordinator *coordinator = m_controller.coordinator();
    return coordinator ? coordinator->applyHighlight(query, activeIndex, scroll) : 0;
}

EditorSearchHit ControllerEditorPort::searchHit(int index) const
{
    EditorCoordinator *coordinator = m_controller.coordinator();
    // With no coordinator the row carries index -1, the empty row the port describes for an index
    // outside the hits.
    return coordinator ? coordinator->searchHit(index) : EditorSearchHit{-1, QString(), 0, 0, std::nullopt};
}

void ControllerEditorPort::showSearchResult(int index)
{
    m_controller.showSearchResult(index);
}

void ControllerEditorPort::prepareSearch()
{
    if (EditorCoordinator *coordinator = m_controller.coordinator())
        coordinator->search().prepare();
}

void ControllerEditorPort::focus()
{
    m_controller.focus();
}

void ControllerEditorPort::newNote()
{
    if (EditorCoordinator *coordinator = m_controller.coordinator())
        coordinator->newNote();
}
