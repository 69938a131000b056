#pragma once

#include "app/JournalActions.h"
#include "app/TimelineController.h"

#include <QWidget>

#include <memory>

class AppSettings;
class EditorColumn;
class EditorController;
class EditorPort;
class JournalSidebar;
class Note;
class QFrame;
class SidebarPresenter;
class ThemeService;
struct EditorEnvironment;

// The main window's content over the one note: the sidebar, a hairline and the editor
// column, on the text background of the theme. It owns the editor controller and the
// timeline's state, and publishes the actions the menu reaches it through.
class JournalTimelineScreen : public QWidget
{
    Q_OBJECT
public:
    JournalTimelineScreen(Note &note, AppSettings &settings, ThemeService &themes,
                          TimelineController::Services services, const EditorEnvironment &environment,
                          QWidget *parent = nullptr);
    ~JournalTimelineScreen() override;

    TimelineController &timeline() const { return *m_timeline; }
    EditorController &controller() const { return *m_controller; }
    EditorPort &editorPort() const { return *m_port; }
    EditorColumn &column() const { return *m_column; }
    JournalSidebar &sidebar() const;
    SidebarPresenter &sidebarPresenter() const { return *m_sidebar; }

    // Search, new note and back to the top, for the menu.
    JournalActions journalActions();

signals:
    // The screen came on screen (not a restore from the window system).
    void shown();
    // The sidebar's gear: the settings window is wanted.
    void settingsRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void applyTheme();

    ThemeService &m_themes;
    EditorController *m_controller = nullptr;
    std::unique_ptr<EditorPort> m_port;
    TimelineController *m_timeline = nullptr;
    EditorColumn *m_column = nullptr;
    SidebarPresenter *m_sidebar = nullptr;
    QFrame *m_divider = nullptr;
};
