#include "app/EditorColumn.h"

#include "app/EditorPort.h"
#include "app/NewNoteButton.h"
#include "app/OverlayCover.h"
#include "app/SearchPanel.h"
#include "app/TimelineController.h"
#include "blocks/BlockEditor.h"
#include "editor/EditorHost.h"
#include "editor/EditorWidthMode.h"
#include "editor/NoteTextView.h"
#include "editor/ScrollIndicatorHost.h"
#include "foundation/AppSettings.h"
#include "model/Note.h"
#include "theme/SystemColors.h"
#include "theme/ThemeService.h"

#include <QFont>
#include <QLabel>
#include <QMetaObject>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>

EditorColumn::EditorColumn(TimelineController &timeline, EditorController &controller, ThemeService &themes,
                           AppSettings &settings, EditorEnvironment environment, QWidget *parent)
    : QWidget(parent)
    , m_timeline(timeline)
    , m_controller(controller)
    , m_themes(themes)
    , m_settings(settings)
    , m_environment(std::move(environment))
{
    if (!m_environment.installBlockEditing)
        m_environment.installBlockEditing = [](EditorCoordinator &coordinator, const EditorEnvironment &env) {
            BlockEditor::installOn(coordinator, env);
        };
    setObjectName(QStringLiteral("timeline.editorColumn"));
    setMinimumWidth(0);

    m_placeholder = new QLabel(kPlaceholderText, this);
    m_placeholder->setObjectName(QStringLiteral("editor.placeholder"));
    // Clicks on the hint reach the editor below it.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = m_placeholder->font();
    font.setPixelSize(16);
    m_placeholder->setFont(font);

    m_indicators = new ScrollIndicatorHost(this);
    m_searchPanel = new SearchPanel(m_timeline, m_themes, this);
    // The editor under the open panel does not paint what the panel hides: every keystroke
    // in the search field repaints the hit list.
    m_searchCover = new OverlayCover(m_searchPanel, [this] { return m_searchPanel->coveredRegion(); }, this);
    m_newNote = new NewNoteButton(m_themes.theme(), this);
    connect(m_newNote, &QAbstractButton::clicked, this, [this] { m_timeline.newNote(); });

    connect(&m_timeline, &TimelineController::filterChanged, this, &EditorColumn::scheduleRebuild);
    connect(&m_timeline, &TimelineController::filterChanged, this, &EditorColumn::updatePlaceholder);
    // Outside changes (the sync engine, the filters' id back-fill) reach the editor at once,
    // before anything else can be typed over them; the editor's own writes need nothing.
    connect(&m_timeline.note(), &Note::contentChanged, this, [this] {
        if (!m_timeline.isBindingWriting())
            updateEditor();
        updatePlaceholder();
    });
    connect(&m_timeline, &TimelineController::filteredIdsChanged, this, [this] {
        if (!m_timeline.isBindingWriting())
            updateEditor();
    });
    // A merge that gave an edited section a new id, or moved lines out of the view,
    // leaves a view that no longer matches the note: the editor loads the view again.
    connect(&m_timeline, &TimelineController::contentReacted, this, &EditorColumn::updateEditor);
    connect(&m_themes, &ThemeService::themeChanged, this, &EditorColumn::applyTheme);
    connect(&m_settings, &AppSettings::changed, this, [this](const QString &key) {
        if (key == QString(EditorWidthMode::kSettingKey))
            layOut();
    });

    buildEditor();
    applyTheme();
    updatePlaceholder();
}

EditorColumn::~EditorColumn()
{
    // The last edit goes to the note before the note can go.
    if (m_host) {
        m_host->dismantle();
        // The view goes with this column's widget, after this column's own part: its last
        // text changes must not reach the placeholder.
        m_host->textView()->disconnect(this);
    }
}

void EditorColumn::setEditorBuiltHook(std::function<void(EditorCoordinator &)> hook)
{
    m_editorBuilt = std::move(hook);
    if (m_editorBuilt && m_host)
        m_editorBuilt(*m_host->coordinator());
}

EditorInputs EditorColumn::inputs()
{
    EditorInputs in;
    in.content = m_binding;
    in.theme = m_themes.theme();
    in.controller = &m_controller;
    in.journalMode = true;
    in.isEditable = true;
    return in;
}

void EditorColumn::scheduleRebuild()
{
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QMetaObject::invokeMethod(this, &EditorColumn::rebuildEditorIfNeeded, Qt::QueuedConnection);
}

void EditorColumn::rebuildEditorIfNeeded()
{
    m_rebuildQueued = false;
    if (m_host && m_hostViewId == m_timeline.filterViewId())
        return;
    buildEditor();
}

void EditorColumn::buildEditor()
{
    // The old editor commits its pending edit through its own binding, then goes on a
    // later turn: this may run inside a call that started in it.
    if (EditorHost *old = m_host) {
        m_host = nullptr;
        old->dismantle();
        old->hide();
        old->deleteLater();
    }

    m_hostViewId = m_timeline.filterViewId();
    m_binding = m_timeline.makeBinding();
    auto *host = new EditorHost(inputs(), m_environment, this);
    host->setObjectName(QStringLiteral("editor.host"));
    m_host = host;
    if (m_editorBuilt)
        m_editorBuilt(*host->coordinator());
    m_indicators->setScrollArea(host->textView());
    m_searchCover->watch(host->textView()->viewport());
    // The hint would lie over the preedit of the first word typed into an empty note, and
    // over its first typed letters until the save writes them.
    connect(host->textView(), &NoteTextView::compositionChanged, this, &EditorColumn::updatePlaceholder);
    connect(host->textView(), &QTextEdit::textChanged, this, &EditorColumn::updatePlaceholder);
    layOut();
    host->show();
    m_placeholder->raise();
    if (m_indicators->indicator())
        m_indicators->indicator()->raise();
    m_newNote->raise();
    m_searchPanel->raise();

    // Back on the whole note: the position saved when the first filter came on returns,
    // one turn later, once the editor is laid out.
    if (!m_timeline.filter()) {
        if (const std::optional<qreal> offset = m_timeline.takeSavedScrollOffset()) {
            QTimer::singleShot(0, this, [this, value = *offset] { m_timeline.editor().restoreScrollOffset(value); });
        }
    }
}

void EditorColumn::updateEditor()
{
    if (m_host)
        m_host->update(inputs());
}

void EditorColumn::updatePlaceholder()
{
    const NoteTextView *view = m_host ? m_host->textView() : nullptr;
    const bool typedInto = view && (view->isComposing() || !view->document()->isEmpty());
    m_placeholder->setVisible(!m_timeline.filter() && m_timeline.note().content().isEmpty() && !typedInto);
}

void EditorColumn::applyTheme()
{
    const NarveloTheme theme = m_themes.theme();
    QPalette labelPalette = m_placeholder->palette();
    labelPalette.setColor(QPalette::WindowText, SystemColors::color(SemanticColor::tertiaryLabel, theme.colorScheme()));
    m_placeholder->setPalette(labelPalette);
    m_indicators->setTheme(theme);
    m_newNote->setTheme(theme);
    updateEditor();
}

int EditorColumn::editorWidth(int columnWidth) const
{
    const EditorWidthMode mode = EditorWidthMode::fromStored(m_settings.string(QString(EditorWidthMode::kSettingKey)));
    const std::optional<qreal> limit = mode.maxColumnWidth();
    return limit ? std::min(columnWidth, int(*limit)) : columnWidth;
}

void EditorColumn::layOut()
{
    const int width = editorWidth(this->width());
    const int left = (this->width() - width) / 2;
    if (m_host)
        m_host->setGeometry(left, kTopInset, width, std::max(0, height() - kTopInset));
    // The hint sits where the first line starts in the centred text column.
    m_placeholder->adjustSize();
    m_placeholder->move(left + kPlaceholderLeft, kTopInset + kPlaceholderTop);
    // The panel's own rectangle sits at the top-right corner; its shadow spills around it.
    const QMargins shadow = SearchPanel::kShadowMargins;
    const int panelLeft = std::max(0, this->width() - kSearchPanelTrailing - SearchPanel::kPanelWidth);
    m_searchPanel->move(panelLeft - shadow.left(), kSearchPanelTop - shadow.top());
    // The circle (not the button's shadow margin) keeps its distance from the edges.
    const QPointF centre = m_newNote->circleCentre();
    const int radius = NewNoteButton::kCircle / 2;
    m_newNote->move(int(this->width() - kNewNoteTrailing - radius - centre.x()),
                    int(height() - kNewNoteBottom - radius - centre.y()));
}

void EditorColumn::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOut();
}
