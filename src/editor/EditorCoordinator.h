#pragma once

#include "cards/DocumentAdapter.h"
#include "editor/CompositionGate.h"
#include "editor/Debouncer.h"
#include "editor/EditorController.h"
#include "editor/EditorKeys.h"
#include "editor/EditorSearchSession.h"
#include "editor/NoteTextView.h"
#include "editor/ParagraphJoinWatch.h"
#include "editor/UndoNames.h"
#include "editor/UndoRunner.h"
#include "markdown/MdDoc.h"
#include "model/InsertBlock.h"
#include "theme/NarveloTheme.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <functional>
#include <memory>
#include <optional>

class AttachmentDownloader;
class BlockMarkdownCache;
class Clock;
class EditorCoordinator;
class NoteLoad;
class PictureLookUps;
class QTextCursor;
class QTextDocument;

// Where the editor reads and writes the note's Markdown.
struct ContentBinding
{
    std::function<QString()> get;
    std::function<void(const QString &)> set;
    // Whether the Markdown written keeps its note-break lines. A view that keeps only some
    // lines of the note (the open-task view) does not: there the editor gives typed
    // paragraphs no date or run id, which the write would drop, so the view read back is
    // what the editor saved.
    bool keepsNoteBreaks = true;
};

// What the screen hosting the editor gives it; handed again after every change of the
// content, the theme or the editability.
struct EditorInputs
{
    ContentBinding content;
    NarveloTheme theme;
    QPointer<EditorController> controller;
    bool journalMode = true;
    bool isEditable = true;
};

// Time and identity sources; the defaults are the real ones.
struct EditorEnvironment
{
    const Clock *clock = nullptr;                 // the system clock when null
    DebouncerFactory makeDebouncer;               // real timers when empty
    std::function<QString()> makeSectionId;       // SectionId::generate when empty
    DocumentAdapter::CardMaker makeCard;          // the application's card kinds when empty
    // Announces downloaded attachments (the application's shared downloader); none when
    // null.
    const AttachmentDownloader *downloader = nullptr;
    // Installs the block editing (shortcuts, insertion, card editing) on a new editor's
    // coordinator, before its first load; plain text editing when empty.
    std::function<void(EditorCoordinator &, const EditorEnvironment &)> installBlockEditing;
};

// The editor's state and its save path. It turns every change of the text view into
// typing shortcuts, journal stamps (dates and run ids per paragraph, joined to the user's
// undo step and written only when they change) and a debounced save that writes the
// Markdown back through the content binding only when it differs from what was last
// loaded or written. Outside content is loaded only while no local edit is pending, with
// the caret and the scroll position kept; while a word is being composed, it waits for the
// composition's end. Pending edits are committed when the sync engine
// is about to apply a remote change, when the view loses the focus, when its window is
// deactivated, at quit and at teardown.
class EditorCoordinator : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSaveDelayMs = 300;
    // However long the typing goes on without a pause, the pending edit is committed at the
    // latest this long after the first unsaved change: a crash or a power loss in the
    // middle of a long burst loses at most this much of it.
    static constexpr int kSaveCeilingMs = 2000;

    EditorCoordinator(const EditorInputs &inputs, EditorEnvironment environment = {},
                      QObject *parent = nullptr);
    ~EditorCoordinator() override;

    // Hooks of the block-editing features; each does nothing while unset.
    // Turns a typed block prefix ("# ", "- ", ...) into its paragraph kind.
    std::function<void(NoteTextView &)> applyBlockShortcut;
    // Return in a list and its relatives; answers whether it took the Return.
    std::function<bool(NoteTextView &)> handleNewline;
    struct SlashMenuHooks
    {
        std::function<bool()> isShown;
        std::function<void(int delta)> moveSelection;
        // Runs the selected item; false when there is none.
        std::function<bool()> activateSelected;
        std::function<void()> dismiss;
        // After every change, also while an input method composes.
        std::function<void(NoteTextView &)> update;
        // Whether a slash query still stands at the caret.
        std::function<bool(NoteTextView &)> hasQueryAtCaret;
    } slashMenu;
    // Puts a slash-menu kind at the caret. The editors, pickers and sheets it opens wait
    // for openHeldEditors(): they place themselves on the new card, which the document lays
    // out only when the caller's edit block ends.
    std::function<void(InsertBlock)> insertBlock;
    std::function<void()> openHeldEditors;
    // Ends every open inline card session with commit, in the teardown order.
    std::function<void()> commitInlineSessions;
    // Writes what an open card sheet holds into its card and ends the sheet (the end of the
    // application or of the editor; a remote change leaves the sheet open on its card).
    std::function<void()> commitCardSheet;
    // A new dated note at the top of the text (the new-note command).
    std::function<void()> startNewNote;
    void newNote()
    {
        if (startNewNote)
            startNewNote();
    }

    // Undo and redo as the user means the steps (glued steps go together).
    UndoRunner &undoRunner() { return m_undoRunner; }

    // Binds the text view; the host calls it once before the first load.
    void attach(NoteTextView *view);
    NoteTextView *textView() const { return m_view; }
    QTextDocument *document() const { return m_document.get(); }
    const EditorInputs &inputs() const { return m_inputs; }
    bool journalMode() const { return m_inputs.journalMode; }

    // The first load of the content; the host calls it once while it builds the editor.
    void loadInitialContent();
    // The host's inputs changed (idempotent): reload rule, editability, caret colour,
    // appearance and theme.
    void update(const EditorInputs &inputs);
    // Whether outside content is loaded: it differs from what the editor last loaded or
    // wrote, and no local edit waits for its save. An open inline card session is
    // committed before the decision, so its edit is a pending edit and is not lost.
    static bool shouldReload(const QString &content, const QString &lastSaved, bool pendingLocalEdits);
    // Replaces the text by `content`, keeping the caret and the scroll position; drops the
    // undo history and the search state.
    void reload(const QString &content);

    // The save path: every change restarts the 300 ms pause, and the first change after a
    // commit also starts the 2 s ceiling, which later changes do not restart.
    void scheduleSave();
    void commitSave();
    void flushPendingSave();
    // The end of the editor: open inline sessions committed, pending edits saved, the
    // slash menu hidden. Only the first call does anything.
    void dismantle();
    bool isDismantled() const { return m_dismantled; }

    // One programmatic edit: a single undo step named `undoName` (empty for none) made by
    // `change` through the given cursor, which answers the range it edited (none: nothing
    // changed) and where the caret goes (-1: where the cursor ended). In journal mode the
    // range is stamped in the same step. Refused, with false, when the view is read-only.
    struct EditResult
    {
        TextRange edited;
        int caret = -1;
    };
    bool programmaticEdit(const QString &undoName,
                          const std::function<std::optional<EditResult>(QTextCursor &)> &change);
    // Journal only: stamps the paragraphs `range` touches, joined to the caller's last
    // edit step. It neither saves nor sets the pending flag: the caller does.
    void stampProgrammaticEdit(TextRange range);
    QList<TextRange> tearLineParagraphRanges() const;

    // Navigation the timeline uses.
    void focus();
    void scrollToBottom();
    void scrollToNote(int index);
    void restoreScrollOffset(qreal y);
    void scrollLocationToViewportTop(int location, qreal margin);
    qreal currentScrollOffset() const;

    // A click on a link: web and mail addresses (scheme in any case) open in the system's
    // handler, every other link (an attachment reference among them) is swallowed.
    // Answers whether it opened one.
    static bool opensLink(const QString &href);
    bool linkClicked(const QString &href);

    // Undo and redo of the view's document; shortcuts are not re-run on what they bring
    // back, so a conversion the user undid stays undone.
    void undo();
    void redo();
    QString undoActionName() const;
    QString redoActionName() const;
    UndoNames &undoNames() { return m_undoNames; }

    // The typing format of plain text and the format of a plain paragraph, in the theme.
    QTextCharFormat baseCharFormat() const;
    QTextBlockFormat baseBlockFormat() const;

    // State the block-editing features read and set.
    const QString &lastSavedMarkdown() const { return m_lastSavedMarkdown; }
    bool hasPendingLocalEdits() const { return m_hasPendingLocalEdits; }
    void setHasPendingLocalEdits(bool pending) { m_hasPendingLocalEdits = pending; }
    bool isReformatting() const { return m_isReformatting; }
    void setReformatting(bool reformatting)
    {
        const bool ended = m_isReformatting && !reformatting;
        m_isReformatting = reformatting;
        if (ended)
            settleKeys();
    }
    // Puts right the paragraph keys the changes since the last call left under other keys
    // (ParagraphKeys::Keeper), joined to the last edit step; after an undo or a redo only
    // notes them.
    void settleKeys();
    const std::optional<TextRange> &pendingStampRange() const { return m_pendingStampRange; }

    // Search, through the view's search session: the panel's rows (all, or one row of the
    // last highlighted query's hits), the highlight (answers the number of hits), and a hit
    // of the last query shown again. A commit that writes
    // forgets the query; a reload forgets the query, the hits and the highlight.
    QList<EditorSearchHit> searchResults(const QString &query) const
    {
        finishLoad();
        return m_search.searchResults(query);
    }
    EditorSearchHit searchHit(int index) const
    {
        finishLoad();
        return m_search.searchHit(index);
    }
    int applyHighlight(const QString &query, int activeIndex, bool scroll);
    void showSearchResult(int index)
    {
        finishLoad();
        m_search.showSearchResult(index);
    }
    // A long note's first load goes on after the window shows its beginning (NoteLoad):
    // whether some of it is still to go in, and all of it put in now (what reads the whole
    // document calls this first).
    bool isLoading() const;
    void finishLoad() const;
    // The first look of the picture cards once the note is in (for the tests).
    const PictureLookUps &pictureLookUps() const { return *m_pictures; }
    const std::optional<QString> &lastSearchQuery() const { return m_search.lastSearchQuery(); }
    int lastSearchActiveIndex() const { return m_search.lastSearchActiveIndex(); }
    EditorSearchSession &search() { return m_search; }
    const std::optional<QString> &appliedThemeRawValue() const { return m_appliedThemeRawValue; }
    Debouncer &saveDebouncer() { return *m_saveTask; }
    Debouncer &saveCeiling() { return *m_saveCeiling; }
    bool isComposing() const { return m_composition.isComposing(); }

    // Connects a "will apply remote" signal (the sync engine's) directly, so that the
    // commit runs inside the emit, before the engine reads the note.
    template<typename Sender, typename Signal>
    QMetaObject::Connection followRemoteApply(const Sender *sender, Signal signal)
    {
        return connect(sender, signal, this, &EditorCoordinator::cloudSyncWillApplyRemote,
                       Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    }
    QMetaObject::Connection followDownloads(const AttachmentDownloader *downloader);

public slots:
    // The sync engine is about to write a remote or merged note: open inline sessions are
    // committed and pending edits saved before the emit returns.
    void cloudSyncWillApplyRemote();
    void appWillTerminate();
    void windowDidResignKey();
    // Image and file cards whose attachment is one of `ids` take their file now.
    void attachmentDidDownload(const QStringList &ids);

signals:
    // Outside content is about to replace part or all of the text (a remote change, a
    // reload); `outsideContentApplied` follows once it has. Editors that follow a card
    // through such a change hold their positions still in between.
    void outsideContentWillApply();
    // The text before and after outside content replaced it (line ends as "\n"), emitted
    // only while something listens. The document may be a new one.
    void outsideContentApplied(const QString &before, const QString &after);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void adoptDocument(std::unique_ptr<QTextDocument> document);
    std::unique_ptr<QTextDocument> buildDocument(const QString &content) const;
    DocumentAdapter::BuildOptions documentOptions() const;
    // Starts the top-down load of a long note; false for a note read in one piece.
    bool startTopDownLoad(const QString &content);
    // The load's first part did not read as the whole note does: the document is built
    // again from `markdown`, the whole note with what was typed, keeping caret and scroll.
    void rebuildAfterLoad(const QString &markdown);
    void prepareSearchIfRecorded();
    // A remote change as an edit of the blocks it touched; false when the document is to
    // be built again instead.
    bool reloadAsEdit(const QString &content);
    // Outside content held back while a word was composed, loaded at the composition's end.
    void loadHeldContent();
    // Whether `content` differs from the text the editor holds, so that it is to be loaded.
    bool isOutsideChange(const QString &content) const;
    // Whether `content` is the last save without its final line break, which the save
    // writes for the empty paragraph the reader puts after a card ending the text: both
    // load to the document the editor holds. A view that cuts its last line break (the
    // filtered views) reads back that way.
    bool isLastSaveWithoutCardLineBreak(const QString &content) const;
    void restoreCaret(const QString &oldText, int oldCaret, int oldScroll);
    void setCaretKeepingScroll(int position);
    void layOutTo(qreal y);

    void contentsChange(int position, int removed, int added);
    void textDidChange();
    void selectionChanged();
    void watchJoins();
    void applyInlineShortcuts();
    int stampRange(TextRange range);
    // Dates the part an input method committed and cloudSyncWillApplyRemote wrote out while
    // the composition went on, once that composition has ended.
    void dateWrittenPart();
    // Text typed into a divider line goes on a line of its own (see DividerTyping).
    void putDividersRight(TextRange edited);
    QDateTime now() const;

    EditorInputs m_inputs;
    EditorEnvironment m_environment;
    QPointer<NoteTextView> m_view;
    std::unique_ptr<QTextDocument> m_document;
    QPointer<BlockMarkdownCache> m_markdownCache;
    std::unique_ptr<NoteLoad> m_load;
    // The first look of the picture cards the builds make, once the note is in.
    std::unique_ptr<PictureLookUps> m_pictures;
    QString m_lastSavedMarkdown;
    std::optional<QString> m_appliedThemeRawValue;
    bool m_isReformatting = false;
    std::optional<TextRange> m_pendingStampRange;
    // What the user's edit since the last text change touched, in any mode.
    std::optional<TextRange> m_editedRange;
    std::unique_ptr<Debouncer> m_saveCeiling;
    ParagraphJoinWatch m_joinWatch;
    std::unique_ptr<Debouncer> m_saveTask;
    bool m_hasPendingLocalEdits = false;
    CompositionGate m_composition;
    bool m_inUndoRedo = false;
    bool m_dismantled = false;
    QPoint m_pressPoint;
    UndoNames m_undoNames;
    UndoRunner m_undoRunner;
    EditorSearchSession m_search;
    EditorKeys m_keys{*this};
};
