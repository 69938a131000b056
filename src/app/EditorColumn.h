#pragma once

#include "editor/EditorCoordinator.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AppSettings;
#include "editor/EditorHost.h"
class NewNoteButton;
class QLabel;
class ScrollIndicatorHost;
class OverlayCover;
class SearchPanel;
class ThemeService;
class TimelineController;

// The right-hand column of the timeline: the editor over the whole note or over the
// filtered view, limited to the width mode and centred, the placeholder of an empty note,
// the overlay scroll indicator, the floating new-note button and, while a search is open,
// the search panel. A new filter means a new editor: the old one is dismantled (its last
// edit merged under its own filter) and deleted on a later turn, never inside its own save.
class EditorColumn : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTopInset = 8;
    static inline const QString kPlaceholderText = QStringLiteral("入力して開始…  '/' でブロックを挿入");
    static constexpr int kPlaceholderLeft = 65;
    static constexpr int kPlaceholderTop = 12;
    // Where the search panel floats: from the column's top and trailing edges.
    static constexpr int kSearchPanelTop = 10;
    static constexpr int kSearchPanelTrailing = 28;
    // The new-note circle's distance from the column's trailing and bottom edges.
    static constexpr int kNewNoteTrailing = 24;
    static constexpr int kNewNoteBottom = 20;

    EditorColumn(TimelineController &timeline, EditorController &controller, ThemeService &themes,
                 AppSettings &settings, EditorEnvironment environment = {}, QWidget *parent = nullptr);
    ~EditorColumn() override;

    // Runs for every editor built, before it is shown (the application connects the sync
    // engine's remote-apply announcement here).
    void setEditorBuiltHook(std::function<void(EditorCoordinator &)> hook);

    EditorHost *editorHost() const { return m_host; }
    QString editorViewId() const { return m_hostViewId; }
    QLabel *placeholder() const { return m_placeholder; }
    ScrollIndicatorHost *scrollIndicatorHost() const { return m_indicators; }
    SearchPanel *searchPanel() const { return m_searchPanel; }
    NewNoteButton *newNoteButton() const { return m_newNote; }
    // The width the editor may take in a column of `columnWidth` under the stored mode.
    int editorWidth(int columnWidth) const;

    // Builds the editor of the current filter now when its identity changed.
    void rebuildEditorIfNeeded();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    EditorInputs inputs();
    void buildEditor();
    void scheduleRebuild();
    void updateEditor();
    void updatePlaceholder();
    void applyTheme();
    void layOut();

    TimelineController &m_timeline;
    EditorController &m_controller;
    ThemeService &m_themes;
    AppSettings &m_settings;
    EditorEnvironment m_environment;
    std::function<void(EditorCoordinator &)> m_editorBuilt;

    QPointer<EditorHost> m_host;
    QString m_hostViewId;
    ContentBinding m_binding;
    QLabel *m_placeholder = nullptr;
    ScrollIndicatorHost *m_indicators = nullptr;
    SearchPanel *m_searchPanel = nullptr;
    OverlayCover *m_searchCover = nullptr;
    NewNoteButton *m_newNote = nullptr;
    bool m_rebuildQueued = false;
};
