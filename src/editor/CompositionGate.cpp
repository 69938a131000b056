/*
 * Reads from each input method event whether a preedit is showing, holds outside content that
 * arrives meanwhile, and at the composition's end keeps the order: empty the preedit, load, then
 * replay the commit string at the caret. The take calls each consume their flag once.
 */
#include "editor/CompositionGate.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QWidget>

#include <utility>

bool CompositionGate::filter(QWidget &view, QInputMethodEvent &event, const std::function<void()> &load)
{
    m_composing = !event.preeditString().isEmpty();
    if (m_composing && (!event.commitString().isEmpty() || event.replacementLength() > 0))
        m_committedPart = true;
    // std::exchange clears the hold as it reads it, so the gate delivers only the first ending
    // event after content was held; while composing the hold is left untouched.
    if (m_composing || !std::exchange(m_held, false))
        return false;
    // The preedit goes without a change of the text, so that the load sees the text the
    // outside content was compared with.
    QInputMethodEvent end;
    m_loading = true;
    QCoreApplication::sendEvent(&view, &end);
    if (load)
        load();
    m_loading = false;
    if (!event.commitString().isEmpty() || event.replacementLength() > 0) {
        QInputMethodEvent commit(QString(), event.attributes());
        commit.setCommitString(event.commitString(), event.replacementStart(), event.replacementLength());
        QCoreApplication::sendEvent(&view, &commit);
    }
    event.accept();
    return true;
}

bool CompositionGate::holdOutsideContent()
{
    if (m_composing)
        m_held = true;
    return m_held;
}

bool CompositionGate::takeCommittedPart()
{
    return !m_composing && std::exchange(m_committedPart, false);
}

void CompositionGate::reset()
{
    m_composing = false;
    m_held = false;
    m_committedPart = false;
    m_writtenPart = false;
    m_loading = false;
}
