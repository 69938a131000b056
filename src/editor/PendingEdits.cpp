/*
 * Runs the coordinator's commit hooks in a fixed order (card sheet, inline sessions, then the
 * pending save), and each entry point returns early once the coordinator reports it is dismantled.
 */
#include "editor/PendingEdits.h"

#include "editor/EditorCoordinator.h"

namespace PendingEdits {

void commitAll(EditorCoordinator &coordinator)
{
    if (coordinator.isDismantled())
        return;
    commitCardEditors(coordinator);
    coordinator.flushPendingSave();
}

void commitBeforeEnd(EditorCoordinator &coordinator)
{
    if (coordinator.isDismantled())
        return;
    if (coordinator.commitCardSheet)
        coordinator.commitCardSheet();
    commitAll(coordinator);
}

void commitCardEditors(EditorCoordinator &coordinator)
{
    // Skipped when no inline-session hook is set.
    if (!coordinator.isDismantled() && coordinator.commitInlineSessions)
        coordinator.commitInlineSessions();
}

} // namespace PendingEdits
