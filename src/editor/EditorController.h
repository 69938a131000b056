#pragma once

#include <QObject>
#include <QPointer>

class EditorCoordinator;

// The timeline's handle on the live editor, held weakly: the host plugs its coordinator
// in on every build and update. Every operation does nothing (or answers 0) while there
// is no coordinator.
class EditorController : public QObject
{
    Q_OBJECT
public:
    explicit EditorController(QObject *parent = nullptr);

    EditorCoordinator *coordinator() const { return m_coordinator; }
    // A different coordinator (none counts as one of its own) announces
    // coordinatorChanged on the next turn of the event loop; the same one again does not.
    void setCoordinator(EditorCoordinator *coordinator);

    qreal currentScrollOffset() const;
    // Shows hit `index` of the last search, when there is a non-empty one.
    void showSearchResult(int index);

    void flushPendingSave();
    // Commits the open card editors too, then writes (before the application ends).
    void commitPendingEdits();
    void focus();
    void scrollToBottom();
    void scrollToNote(int index);
    void restoreScrollOffset(qreal y);

signals:
    void coordinatorChanged();

private:
    QPointer<EditorCoordinator> m_coordinator;
};
