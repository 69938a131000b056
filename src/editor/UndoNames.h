#pragma once

#include <QList>
#include <QString>

class QTextDocument;

// The names of the editor's own undo steps ("コードを編集", "タスクを完了", ...), which the
// text document's undo stack cannot hold. A step is known by the stack positions before
// and after it (the document counts commands, and one step holds several): an undo
// stands at a step's end, a redo at its start. Steps the user typed have no name.
class UndoNames
{
public:
    // Names the step the document made last, which began at stack position `start`.
    void nameLastStep(const QTextDocument &document, int start, const QString &name);
    // A command was added: named steps that ended past the position before it were
    // undone and are replaced now, and their names go.
    void stepAdded(const QTextDocument &document);
    // The names of the step an undo or a redo would take; empty when unnamed.
    QString undoName(const QTextDocument &document) const;
    QString redoName(const QTextDocument &document) const;
    void reset() { m_steps.clear(); }
    bool isEmpty() const { return m_steps.isEmpty(); }

private:
    struct Step
    {
        int start;
        int end;
        QString name;
    };
    QList<Step> m_steps;
};
