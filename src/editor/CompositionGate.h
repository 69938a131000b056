#pragma once

#include <functional>
#include <utility>

class QInputMethodEvent;
class QWidget;

// The input method's composition as the editor's change path sees it, and the outside
// content that waits for its end.
//
// A preedit is no edit yet: while one is shown the editor neither stamps, saves nor joins.
// Outside content (a change from another device) that arrives meanwhile must neither drop
// the composition nor land inside it, so it is held. When the composition ends, the gate
// first ends the preedit in the view without a change, then has the content loaded (the
// load keeps the caret), and only then lets the commit string, if any, go in at the caret:
// the typed word is an edit of the new text, and is saved with it.
class CompositionGate
{
public:
    bool isComposing() const { return m_composing; }

    // Some input methods commit part of the text and go on composing. That part is text of
    // the note, but the reaction to an edit waits for the composition's end; should the end
    // bring no text (a cancel), it is still owed. Answers whether a part was committed since
    // the last call, once the composition has ended; false while it lasts.
    bool takeCommittedPart();
    // The same while the composition lasts: a part committed so far, which the caller has
    // then written out, so that its end owes no save for it, only its date (takeWrittenPart).
    bool takeCommittedPartSoFar()
    {
        if (!m_composing || !std::exchange(m_committedPart, false))
            return false;
        m_writtenPart = true;
        return true;
    }
    // Whether a part written out while the composition lasted is still to be dated: answered
    // once the composition has ended and the outside content held for it, if any, is in (a
    // date given before would be undone by that load).
    bool takeWrittenPart() { return !m_composing && !m_loading && std::exchange(m_writtenPart, false); }

    // Before the view handles an input method event. Answers true when the gate has
    // delivered the event itself (outside content was waiting), false when the view is to
    // handle it as usual. `load` loads the waiting content.
    bool filter(QWidget &view, QInputMethodEvent &event, const std::function<void()> &load);

    // Outside content arrived: answers true when it has to wait for the composition's end.
    bool holdOutsideContent();
    bool holdsOutsideContent() const { return m_held; }

    // The composition went away without its end event (the input method was reset).
    void reset();

private:
    bool m_composing = false;
    bool m_held = false;
    bool m_committedPart = false;
    bool m_writtenPart = false;
    // While the composition's end loads the outside content held for it.
    bool m_loading = false;
};
