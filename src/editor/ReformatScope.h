#pragma once

#include "editor/EditorCoordinator.h"

// Holds the coordinator's reformatting flag for a scope and restores what it was, so an
// edit started inside another keeps the outer one guarded to its end.
class ReformatScope
{
public:
    explicit ReformatScope(EditorCoordinator &coordinator)
        : m_coordinator(coordinator)
        , m_old(coordinator.isReformatting())
    {
        m_coordinator.setReformatting(true);
    }
    ~ReformatScope() { m_coordinator.setReformatting(m_old); }
    ReformatScope(const ReformatScope &) = delete;
    ReformatScope &operator=(const ReformatScope &) = delete;

private:
    EditorCoordinator &m_coordinator;
    bool m_old;
};
