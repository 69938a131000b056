/*
 * Tracks the names of editor-made undo steps by the document's undo counts before and after each
 * step, and looks them up from the current count. stepAdded must prune entries as commands arrive,
 * because the lookups compare counts only.
 */
#include "editor/UndoNames.h"

#include <QTextDocument>

void UndoNames::nameLastStep(const QTextDocument &document, int start, const QString &name)
{
    const int end = document.availableUndoSteps();
    if (end <= start)
        return;
    // An older entry ending at or past `end` was undone and then overwritten by this step.
    m_steps.removeIf([end](const Step &step) { return step.end >= end; });
    m_steps.append({start, end, name});
}

void UndoNames::stepAdded(const QTextDocument &document)
{
    const int position = document.availableUndoSteps();
    m_steps.removeIf([position](const Step &step) { return step.end >= position; });
}

QString UndoNames::undoName(const QTextDocument &document) const
{
    const int position = document.availableUndoSteps();
    for (const Step &step : m_steps) {
        if (step.end == position)
            return step.name;
    }
    return {};
}

QString UndoNames::redoName(const QTextDocument &document) const
{
    // A step starting at the current count can only be redone while the stack still holds redo
    // steps.
    if (document.availableRedoSteps() == 0)
        return {};
    const int position = document.availableUndoSteps();
    for (const Step &step : m_steps) {
        if (step.start == position)
            return step.name;
    }
    return {};
}
