/*
 * Builds the journal screen: an editor controller, a port wrapping it, a timeline controller over
 * the note and that port, then the editor column and the sidebar presenter built on the timeline.
 * The construction order follows the references each object takes: the port needs the controller,
 * the timeline needs the port, and the column and sidebar need the timeline. The sidebar, a
 * one-pixel divider and the column sit side by side with no margins, and both colours follow the
 * theme service. Teardown deletes the column before anything else.
 */
#include "app/JournalTimelineScreen.h"

#include "app/EditorColumn.h"
#include "app/EditorPort.h"
#include "app/JournalSidebar.h"
#include "app/SidebarPresenter.h"
#include "editor/EditorController.h"
#include "theme/SystemColors.h"
#include "theme/ThemeService.h"

#include <QFrame>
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
    // The port holds a reference to the controller, so the controller must already exist.
    m_port = std::make_unique<ControllerEditorPort>(*m_controller);
    m_timeline = new TimelineController(note, *m_port, settings, std::move(services), this);
    // The sidebar's first reading (a pass over the whole note) runs while the editor is made.
    auto firstSidebarReading = std::make_unique<SidebarReadingAhead>(m_timeline->sidebarReadingInput());
    m_column = new EditorColumn(*m_timeline, *m_controller, themes, settings, environment, this);
    m_sidebar = new SidebarPresenter(*m_timeline, themes, this, std::move(firstSidebarReading));
    // Signal-to-signal forwarding: the sidebar's request leaves the screen as its own
    // settingsRequested.
    connect(&sidebar(), &JournalSidebar::settingsRequested, this, &JournalTimelineScreen::settingsRequested);
    m_divider = new QFrame(this);
    m_divider->setObjectName(QStringLiteral("timeline.divider"));
    m_divider->setFixedWidth(1);
    // The divider paints only its Window palette colour, which applyTheme sets, so auto-fill is
    // what makes the hairline visible.
    m_divider->setAutoFillBackground(true);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(&sidebar());
    layout->addWidget(m_divider);
    // Stretch 1 gives all extra width to the editor column; the sidebar and divider keep their
    // size hints.
    layout->addWidget(m_column, 1);

    // A filter switch builds a new editor: an open search is run again on it.
    connect(m_controller, &EditorController::coordinatorChanged, m_timeline, &TimelineController::editorAttached);
    connect(&m_themes, &ThemeService::themeChanged, this, &JournalTimelineScreen::applyTheme);
    // Run once here so the colours are right before any theme change arrives.
    applyTheme();
}

JournalTimelineScreen::~JournalTimelineScreen()
{
    // The editor goes first: its last save still needs the timeline and the note.
    delete m_column;
    // QWidget's own teardown later deletes the remaining children; the deleted column has already
    // left the child list.
    m_column = nullptr;
}

JournalSidebar &JournalTimelineScreen::sidebar() const
{
    // The presenter owns the sidebar widget; it is dereferenced without a null check.
    return *m_sidebar->sidebar();
}

JournalActions JournalTimelineScreen::journalActions()
{
    // Each lambda captures this, so whoever holds the actions must drop them before the screen is
    // destroyed.
    JournalActions actions;
    actions.focusSearch = [this] { m_timeline->openSearch(); };
    actions.newNote = [this] { m_timeline->newNote(); };
    actions.scrollToTop = [this] { m_timeline->scrollToTop(); };
    return actions;
}

void JournalTimelineScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example a restore. Only a show the
    // program asked for tells the timeline and emits shown, which is what publishes the journal
    // actions to the menus.
    if (event->spontaneous())
        return;
    m_timeline->screenShown();
    emit shown();
}

void JournalTimelineScreen::applyTheme()
{
    // Both colours are read from the same scheme, so background and separator always match.
    const ColorScheme scheme = m_themes.theme().colorScheme();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, SystemColors::color(SemanticColor::textBackground, scheme));
    setPalette(pal);
    QPalette line = m_divider->palette();
    line.setColor(QPalette::Window, SystemColors::color(SemanticColor::separator, scheme));
    m_divider->setPalette(line);
}
