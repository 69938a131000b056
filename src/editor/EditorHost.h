#pragma once

#include "editor/EditorCoordinator.h"

#include <QWidget>

class AccentCaret;
class NoteTextView;
class SlashMenu;

// The editor widget the timeline shows: it builds the note text view and its coordinator,
// loads the content, and is driven by update() after every change of its inputs. The
// timeline calls dismantle() before deleting it (the destructor does it otherwise) and
// deletes it before the note model, so the final save still has somewhere to go.
class EditorHost : public QWidget
{
    Q_OBJECT
public:
    explicit EditorHost(const EditorInputs &inputs, EditorEnvironment environment = {},
                        QWidget *parent = nullptr);
    ~EditorHost() override;

    // The inputs changed; idempotent.
    void update(const EditorInputs &inputs);
    // Commits open inline sessions and pending edits and hides the slash menu; once.
    void dismantle();

    NoteTextView *textView() const { return m_view; }
    EditorCoordinator *coordinator() const { return m_coordinator; }
    SlashMenu *slashMenu() const { return m_slash; }
    AccentCaret *caret() const { return m_caret; }

private:
    EditorCoordinator *m_coordinator = nullptr;
    SlashMenu *m_slash = nullptr;
    NoteTextView *m_view = nullptr;
    AccentCaret *m_caret = nullptr;
};
