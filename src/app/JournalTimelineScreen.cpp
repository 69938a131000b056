#include "app/JournalTimelineScreen.h"

#include "app/EditorColumn.h"
#include "app/EditorPort.h"
#include "editor/EditorController.h"
#include "theme/SystemColors.h"
#include "theme/ThemeService.h"

#include <QHBoxLayout>
#include <QShowEvent>

JournalTimelineScreen::JournalTimelineScreen(Note &note, AppSettings &settings, ThemeService &themes,
                                             TimelineController::Services services,
                                             const EditorEnvironment &environment, QWidget *parent)
    : QWidget(parent), m_themes(themes)
{
    setObjectName(QStringLiteral("timeline.screen"));
    setAutoFillBackground(true);

    m_controller = new EditorController(this);
    m_port = std::make_unique<ControllerEditorPort>(*m_controller);
    m_timeline = new TimelineController(note, *m_port, settings, std::move(services), this);
    m_column = new EditorColumn(*m_timeline, *m_controller, themes, settings, environment, this);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_column, 1);

    // A filter switch builds a new editor: an open search is run again on it.
    connect(m_controller, &EditorController::coordinatorChanged, m_timeline, &TimelineController::editorAttached);
    connect(&m_themes, &ThemeService::themeChanged, this, &JournalTimelineScreen::applyTheme);
    applyTheme();
}

JournalTimelineScreen::~JournalTimelineScreen()
{
    // The editor goes first: its last save still needs the timeline and the note.
    delete m_column;
    m_column = nullptr;
}

JournalActions JournalTimelineScreen::journalActions()
{
    JournalActions actions;
    actions.focusSearch = [this] { m_timeline->openSearch(); };
    actions.newNote = [this] { m_timeline->newNote(); };
    actions.scrollToTop = [this] { m_timeline->scrollToTop(); };
    return actions;
}

void JournalTimelineScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    m_timeline->screenShown();
    emit shown();
}

void JournalTimelineScreen::applyTheme()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, SystemColors::color(SemanticColor::textBackground, m_themes.theme().colorScheme()));
    setPalette(pal);
}
