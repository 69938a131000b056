#include "editor/EditorHost.h"

#include "editor/AccentCaret.h"
#include "editor/EditorController.h"
#include "editor/NoteTextView.h"
#include "editor/SlashMenu.h"
#include "theme/NoteStyle.h"

#include <QVBoxLayout>

EditorHost::EditorHost(const EditorInputs &inputs, EditorEnvironment environment, QWidget *parent)
    : QWidget(parent)
{
    // The order matters: callbacks are wired before the first load, and the last saved
    // text is set before the first update.
    m_coordinator = new EditorCoordinator(inputs, environment, this);
    m_view = new NoteTextView(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    m_view->setReadOnly(!inputs.isEditable);
    m_view->setUndoRedoEnabled(true);
    m_view->setFont(NoteStyle(inputs.theme).textFont());
    m_view->setShowsGutter(inputs.journalMode);
    m_view->setAppearance(inputs.theme.colorScheme());
    m_view->cardMaker = environment.makeCard;
    m_caret = new AccentCaret(m_view);
    m_caret->setColor(inputs.theme.accent());

    m_coordinator->attach(m_view);
    // Shortcuts, lists, insertion and the card editing, installed on the coordinator.
    if (environment.installBlockEditing)
        environment.installBlockEditing(*m_coordinator, environment);
    // The slash menu inserts through the coordinator's insertion hook; it lives as the
    // coordinator's child.
    m_slash = new SlashMenu(*m_coordinator, m_coordinator);
    m_slash->install();
    m_coordinator->loadInitialContent();
    if (inputs.controller)
        inputs.controller->setCoordinator(m_coordinator);
    m_coordinator->update(inputs);
}

EditorHost::~EditorHost()
{
    dismantle();
    // The caret watches the view's events; it goes first, so it never sees the view
    // half torn down.
    delete m_caret;
    m_caret = nullptr;
}

void EditorHost::update(const EditorInputs &inputs)
{
    m_caret->setColor(inputs.theme.accent());
    m_coordinator->update(inputs);
}

void EditorHost::dismantle()
{
    m_coordinator->dismantle();
}
