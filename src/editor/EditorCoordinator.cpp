#include "editor/EditorCoordinator.h"

#include "cards/ParagraphKeys.h"

#include "cards/FormatTable.h"

#include "attachments/AttachmentDownloader.h"
#include "cards/CardFactory.h"
#include "cards/FormatTable.h"
#include "cards/PictureLookUps.h"
#include "editor/EditorController.h"
#include "editor/EditorText.h"
#include "editor/FirstPaint.h"
#include "editor/FontWarmup.h"
#include "editor/NoteClipboard.h"
#include "editor/NoteDocumentLayout.h"
#include "editor/NoteLoad.h"
#include "editor/NoteTextView.h"
#include "editor/PendingEdits.h"
#include "foundation/Clock.h"
#include "markdown/AttributeKeys.h"
#include "markdown/InlineMarks.h"
#include "cards/BlockMarkdownCache.h"
#include "cards/CardObjectHandler.h"
#include "editor/CardRowTyping.h"
#include "editor/DividerTyping.h"
#include "editor/RemoteChangeEdit.h"
#include "markdown/JournalStorage.h"
#include "markdown/MarkdownReader.h"
#include "markdown/MarkdownWriter.h"
#include "model/SectionId.h"
#include "theme/NoteStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QMetaMethod>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>

#include <algorithm>
#include <utility>

namespace {

// Text column insets: room for the time gutter in journal mode. The extra 5 is the line
// padding the column had beside its inset.
constexpr qreal kJournalSideMargin = 60 + 5;
constexpr qreal kPlainSideMargin = 4 + 5;
constexpr qreal kTopMargin = 12;

// Restores a flag when the scope ends, also on an early return.
class FlagScope
{
public:
    FlagScope(bool &flag, bool value)
        : m_flag(flag)
        , m_old(flag)
    {
        m_flag = value;
    }
    ~FlagScope() { m_flag = m_old; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    bool &m_flag;
    bool m_old;
};

TextRange united(const std::optional<TextRange> &a, TextRange b)
{
    if (!a)
        return b;
    const qsizetype start = std::min(a->start, b.start);
    const qsizetype end = std::max(a->end(), b.end());
    return {start, end - start};
}

} // namespace

EditorCoordinator::EditorCoordinator(const EditorInputs &inputs, EditorEnvironment environment,
                                     QObject *parent)
    : QObject(parent)
    , m_inputs(inputs)
    , m_environment(std::move(environment))
{
    if (!m_environment.makeDebouncer)
        m_environment.makeDebouncer = TimerDebouncer::factory();
    if (!m_environment.makeSectionId)
        m_environment.makeSectionId = [] { return SectionId::generate(); };
    if (!m_environment.makeCard)
        m_environment.makeCard = CardFactory::maker();
    // Every picture card the editor's builds make looks for its file once the note is in
    // (a load, a rebuild, an outside change), not only those the view comes near.
    m_pictures = std::make_unique<PictureLookUps>([this] { return isLoading(); });
    m_pictures->followDownloads(m_environment.downloader);
    m_environment.makeCard = m_pictures->recording(m_environment.makeCard);
    // The ceiling is made first, so a test that keeps the last debouncer made holds the
    // pause.
    m_saveCeiling = m_environment.makeDebouncer(kSaveCeilingMs);
    m_saveTask = m_environment.makeDebouncer(kSaveDelayMs);
    QPointer<EditorCoordinator> self(this);
    const auto commit = [self] {
        if (self && self->m_view)
            self->commitSave();
    };
    m_saveTask->onFire = commit;
    m_saveCeiling->onFire = [self, commit] {
        // The ceiling comes while the user types, and a commit reads the whole document:
        // the keystroke just typed goes on screen first, so the commit never holds back
        // its frame.
        if (self && self->m_view)
            QCoreApplication::sendPostedEvents(self->m_view->window(), QEvent::UpdateRequest);
        commit();
    };
}

EditorCoordinator::~EditorCoordinator()
{
    if (m_view)
        m_view->removeEventFilter(this);
    if (m_document) {
        m_document->disconnect(this);
        if (m_view && m_view->document() == m_document.get())
            m_view->setDocument(nullptr);
    }
}

void EditorCoordinator::attach(NoteTextView *view)
{
    m_view = view;
    m_search.setView(view);
    m_search.scrollToLocation = [this](int location, qreal margin) {
        scrollLocationToViewportTop(location, margin);
    };
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    connect(view, &QTextEdit::cursorPositionChanged, this, &EditorCoordinator::selectionChanged);
    // Undo and redo from anywhere (a menu, the context menu's slots) take the same path as
    // the keys; once this coordinator is gone the view's own undo is left.
    const QPointer<EditorCoordinator> self(this);
    view->undoHandler = [self, view] {
        if (self)
            self->undo();
        else
            view->QTextEdit::undo();
    };
    view->redoHandler = [self, view] {
        if (self)
            self->redo();
        else
            view->QTextEdit::redo();
    };
    view->onTextOnCardRow = [self](QTextCursor &cursor) {
        if (self)
            CardRowTyping::openLineAfterCard(cursor, self->baseBlockFormat(), self->baseCharFormat());
    };
    if (m_environment.downloader)
        followDownloads(m_environment.downloader);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &EditorCoordinator::appWillTerminate,
                Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
}

QMetaObject::Connection EditorCoordinator::followDownloads(const AttachmentDownloader *downloader)
{
    return connect(downloader, &AttachmentDownloader::attachmentsDownloaded, this,
                   &EditorCoordinator::attachmentDidDownload,
                   Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
}

// Loading ---------------------------------------------------------------------------

std::unique_ptr<QTextDocument> EditorCoordinator::buildDocument(const QString &content) const
{
    const MdDoc doc = m_inputs.journalMode ? JournalStorage::load(content) : MarkdownAppKit::toAttributed(content);
    std::unique_ptr<QTextDocument> document = DocumentAdapter::build(doc, documentOptions());
    document->setDefaultFont(NoteStyle(m_inputs.theme).textFont());
    document->clearUndoRedoStacks();
    // The save's Markdown starts from the text just built, and follows every change from
    // here on (owned by the document, so it goes with it).
    new BlockMarkdownCache(*document, doc,
                           m_inputs.journalMode ? BlockMarkdownCache::Form::journal : BlockMarkdownCache::Form::plain,
                           content, document.get());
    return document;
}

void EditorCoordinator::settleKeys()
{
    if (!m_document)
        return;
    ParagraphKeys::Keeper *keeper = ParagraphKeys::Keeper::of(*m_document);
    if (!keeper || !keeper->hasPending())
        return;
    const FlagScope reformatting(m_isReformatting, true);
    // A user edit always empties the redo stack: one that leaves redo steps is an undo or a
    // redo, which brings back a document whose keys are right.
    const bool undoRedo = m_inUndoRedo || m_document->availableRedoSteps() > 0;
    keeper->settle(!undoRedo, m_composition.isComposing());
}

DocumentAdapter::BuildOptions EditorCoordinator::documentOptions() const
{
    DocumentAdapter::BuildOptions options;
    options.keysOnRunStart = m_inputs.journalMode;
    options.theme = m_inputs.theme;
    const qreal side = m_inputs.journalMode ? kJournalSideMargin : kPlainSideMargin;
    options.textWidth = m_view ? std::max<qreal>(m_view->viewport()->width(), 2 * side + 1) : -1;
    options.makeCard = m_environment.makeCard;
    options.clock = m_environment.clock;
    // Margins set before the layout exists: set afterwards they would lay the whole
    // document out again and count as a change of it.
    options.frameMargins = QMarginsF(side, kTopMargin, side, kTopMargin);
    if (m_view && NoteDocumentLayout::wanted())
        options.installLayout = [theme = m_inputs.theme, view = QPointer<QWidget>(m_view)](QTextDocument &document) {
            auto *layout = new NoteDocumentLayout(&document);
            // Set up and shown, the view sets the width and text option several times.
            layout->setView(view);
            layout->warmFonts(std::make_unique<FontWarmup>(NoteStyle(theme).textLooks(), NoteStyle(theme).textFont()));
            document.setDocumentLayout(layout);
        };
    return options;
}

bool EditorCoordinator::startTopDownLoad(const QString &content)
{
    // Only the whole note's editor with its note-break lines: a filtered view is a text of
    // its own, made for the view.
    if (!m_view || !m_inputs.journalMode || !m_inputs.content.keepsNoteBreaks)
        return false;
    const qsizetype headEnd = NoteLoad::headEnd(content);
    if (headEnd < 0)
        return false;
    NoteLoad::Hooks hooks;
    hooks.asBuilderChange = [this](const std::function<void()> &change) {
        const FlagScope reformatting(m_isReformatting, true);
        change();
    };
    hooks.mayAppend = [this] { return !m_composition.isComposing(); };
    hooks.rebuild = [this](const QString &markdown) {
        rebuildAfterLoad(markdown);
        m_pictures->resume();
    };
    hooks.completed = [this](bool untouched) {
        if (untouched)
            prepareSearchIfRecorded();
        m_pictures->resume();
    };
    hooks.whenShown = [viewport = QPointer<QWidget>(m_view->viewport())](std::function<void()> shown) {
        if (viewport)
            FirstPaint::watch(*viewport, std::move(shown));
    };
    m_load = std::make_unique<NoteLoad>(content, headEnd, documentOptions(), std::move(hooks));
    adoptDocument(m_load->takeDocument());
    return true;
}

void EditorCoordinator::rebuildAfterLoad(const QString &markdown)
{
    if (!m_view)
        return;
    const int anchor = m_view->textCursor().anchor();
    const int caret = m_view->textCursor().position();
    const int scroll = m_view->verticalScrollBar()->value();
    adoptDocument(buildDocument(markdown));
    m_search.reset();
    prepareSearchIfRecorded();
    QTextCursor cursor(m_document.get());
    const int end = m_document->characterCount() - 1;
    cursor.setPosition(std::clamp(anchor, 0, end));
    cursor.setPosition(std::clamp(caret, 0, end), QTextCursor::KeepAnchor);
    {
        const FlagScope reformatting(m_isReformatting, true);
        m_view->setTextCursor(cursor);
    }
    m_view->verticalScrollBar()->setValue(scroll);
    // What was typed meanwhile is still to be saved.
    if (markdown != m_lastSavedMarkdown) {
        m_hasPendingLocalEdits = true;
        scheduleSave();
    }
}

bool EditorCoordinator::isLoading() const
{
    return m_load && !m_load->isComplete();
}

void EditorCoordinator::finishLoad() const
{
    if (isLoading())
        m_load->finish();
}

void EditorCoordinator::adoptDocument(std::unique_ptr<QTextDocument> document)
{
    std::unique_ptr<QTextDocument> old = std::move(m_document);
    m_document = std::move(document);
    m_undoNames.reset();
    m_pendingStampRange.reset();
    m_editedRange.reset();
    m_joinWatch.reset();
    m_undoRunner.attach(m_document.get());
    QTextDocument *doc = m_document.get();
    m_markdownCache = BlockMarkdownCache::of(*doc);
    if (!m_markdownCache) {
        m_markdownCache = new BlockMarkdownCache(
            *doc, m_inputs.journalMode ? BlockMarkdownCache::Form::journal : BlockMarkdownCache::Form::plain, doc);
    }
    connect(doc, &QTextDocument::contentsChange, this, &EditorCoordinator::contentsChange);
    connect(doc, &QTextDocument::contentsChanged, this, &EditorCoordinator::textDidChange);
    // After every change, the next edit's join candidates: the text they are read from has
    // changed (connected after the change handler, so they are read once it is done).
    connect(doc, &QTextDocument::contentsChanged, this, &EditorCoordinator::watchJoins);
    connect(doc, &QTextDocument::undoCommandAdded, this, [this, doc] { m_undoNames.stepAdded(*doc); });
    if (m_view) {
        const FlagScope reformatting(m_isReformatting, true);
        m_view->setDocument(doc);
        m_view->setCurrentCharFormat(baseCharFormat());
        if (auto *layout = qobject_cast<NoteDocumentLayout *>(doc->documentLayout()))
            layout->followScroll(m_view->verticalScrollBar());
    }
    if (old) {
        old->disconnect(this);
        old.release()->deleteLater();
    }
    // A load that is over is done with (it may be the caller: not deleted at once).
    if (m_load && m_load->isComplete())
        m_load.release()->deleteLater();
}

void EditorCoordinator::loadInitialContent()
{
    const QString content = m_inputs.content.get ? m_inputs.content.get() : QString();
    if (startTopDownLoad(content)) {
        m_lastSavedMarkdown = content;
        return;
    }
    adoptDocument(buildDocument(content));
    m_lastSavedMarkdown = content;
    prepareSearchIfRecorded();
}

void EditorCoordinator::prepareSearchIfRecorded()
{
    // While the document is as it was built, its builder's record is the search index and
    // taking it costs nothing; from then on the index follows each edit, so no search has
    // to read the whole document.
    const FormatTable *table = m_document ? FormatTable::of(*m_document) : nullptr;
    if (table && table->asBuilt())
        m_search.prepare();
}

bool EditorCoordinator::shouldReload(const QString &content, const QString &lastSaved, bool pendingLocalEdits)
{
    return !pendingLocalEdits && content != lastSaved;
}

bool EditorCoordinator::isOutsideChange(const QString &content) const
{
    return shouldReload(content, m_lastSavedMarkdown, m_hasPendingLocalEdits)
           && !isLastSaveWithoutCardLineBreak(content);
}

bool EditorCoordinator::isLastSaveWithoutCardLineBreak(const QString &content) const
{
    const QString &saved = m_lastSavedMarkdown;
    if (!m_document || saved.size() != content.size() + 1 || !saved.endsWith(u'\n')
        || !QStringView(saved).startsWith(content))
        return false;
    const QTextBlock last = m_document->lastBlock();
    const QTextBlock card = last.previous();
    return last.length() == 1 && card.isValid() && DocumentAdapter::readBlock(card).card.has_value();
}

void EditorCoordinator::reload(const QString &content)
{
    if (!m_view)
        return;
    // The change is read against the whole note.
    finishLoad();
    // Outside content waits for a composition's end (update); should one still run, it is
    // dropped, not committed: committing it would make a local edit in the middle of
    // loading outside content.
    if (m_composition.isComposing()) {
        if (QInputMethod *method = QGuiApplication::inputMethod())
            method->reset();
        m_composition.reset();
    }
    emit outsideContentWillApply();
    const bool followed = isSignalConnected(QMetaMethod::fromSignal(&EditorCoordinator::outsideContentApplied));
    const QString before = followed && m_document ? EditorText::rawText(*m_document) : QString();
    const auto announce = [&] {
        if (followed && m_document)
            emit outsideContentApplied(before, EditorText::rawText(*m_document));
    };
    if (reloadAsEdit(content)) {
        announce();
        return;
    }
    const QString oldText = m_document ? EditorText::rawText(*m_document) : QString();
    const int oldCaret = m_view->textCursor().position();
    int oldScroll = m_view->verticalScrollBar()->value();
    // While heights above the view are still estimates, its offset names a block rather
    // than a distance from the top.
    const std::optional<NoteDocumentLayout::Anchor> anchor =
        NoteDocumentLayout::estimatedAnchor(m_document.get(), oldScroll);
    adoptDocument(buildDocument(content));
    m_lastSavedMarkdown = content;
    m_search.reset();
    prepareSearchIfRecorded();
    if (slashMenu.dismiss)
        slashMenu.dismiss();
    if (anchor)
        oldScroll = int(std::lround(NoteDocumentLayout::offsetOf(*m_document, *anchor)));
    restoreCaret(oldText, oldCaret, oldScroll);
    m_view->viewport()->update();
    announce();
}

void EditorCoordinator::loadHeldContent()
{
    // The note's content now, which may have changed again meanwhile.
    const QString content = m_inputs.content.get ? m_inputs.content.get() : QString();
    if (!m_dismantled && isOutsideChange(content))
        reload(content);
}

bool EditorCoordinator::reloadAsEdit(const QString &content)
{
    if (!m_document || !m_markdownCache)
        return false;
    QScrollBar *bar = m_view->verticalScrollBar();
    const int scroll = bar->value();
    // Plain numbers: a cursor would follow the edit by itself, inside the stretch too.
    const int anchor = m_view->textCursor().anchor();
    const int caret = m_view->textCursor().position();
    DocumentAdapter::BuildOptions options;
    options.theme = m_inputs.theme;
    options.makeCard = m_environment.makeCard;
    options.clock = m_environment.clock;
    RemoteChangeEdit::Result edit;
    {
        const FlagScope reformatting(m_isReformatting, true);
        edit = RemoteChangeEdit::apply(*m_document, *m_markdownCache, content, options, m_inputs.journalMode);
        settleKeys();
    }
    if (edit.outcome == RemoteChangeEdit::Outcome::rebuild)
        return false;
    // Outside content replaces the history: an undo would bring back a text the other
    // side never had. So too where the other side is the editor's own save, as in the
    // open-task view when a typed line that is not a task has gone into the note and out
    // of the view: an undo bringing it back would have the next save write it into the
    // note a second time, and the steps before it name positions of a text that is gone.
    m_document->clearUndoRedoStacks();
    m_undoNames.reset();
    m_undoRunner.reset();
    m_pendingStampRange.reset();
    m_editedRange.reset();
    m_joinWatch.reset();
    m_lastSavedMarkdown = content;
    m_search.reset();
    if (slashMenu.dismiss)
        slashMenu.dismiss();
    QTextCursor cursor(m_document.get());
    const int end = m_document->characterCount() - 1;
    cursor.setPosition(std::clamp(edit.mapped(anchor), 0, end));
    cursor.setPosition(std::clamp(edit.mapped(caret), 0, end), QTextCursor::KeepAnchor);
    {
        const FlagScope reformatting(m_isReformatting, true);
        m_view->setTextCursor(cursor);
    }
    bar->setValue(scroll);
    m_view->viewport()->update();
    return true;
}

void EditorCoordinator::restoreCaret(const QString &oldText, int oldCaret, int oldScroll)
{
    const int position = EditorText::restoredCaretLocation(oldText, EditorText::rawText(*m_document), oldCaret);
    restoreScrollOffset(oldScroll);
    setCaretKeepingScroll(position);
}

void EditorCoordinator::setCaretKeepingScroll(int position)
{
    QScrollBar *bar = m_view->verticalScrollBar();
    const int value = bar->value();
    QTextCursor cursor(m_document.get());
    cursor.setPosition(std::clamp(position, 0, m_document->characterCount() - 1));
    const FlagScope reformatting(m_isReformatting, true);
    m_view->setTextCursor(cursor);
    bar->setValue(value);
}

void EditorCoordinator::update(const EditorInputs &inputs)
{
    if (!m_view || m_dismantled)
        return;
    m_inputs = inputs;
    if (m_inputs.controller)
        m_inputs.controller->setCoordinator(this);

    const QString content = m_inputs.content.get ? m_inputs.content.get() : QString();
    if (commitInlineSessions && isOutsideChange(content))
        commitInlineSessions();
    // Outside content arriving while a word is composed neither drops the preedit nor lands
    // inside it: it waits for the composition's end.
    if (isOutsideChange(content) && !m_composition.holdOutsideContent())
        reload(content);

    if (m_view->isReadOnly() == m_inputs.isEditable)
        m_view->setReadOnly(!m_inputs.isEditable);
    m_view->setAppearance(m_inputs.theme.colorScheme());
    m_search.setAccentColor(m_inputs.theme.accent());

    const QString raw = m_inputs.theme.rawValue();
    if (m_appliedThemeRawValue != raw) {
        m_appliedThemeRawValue = raw;
        // Nothing is rebuilt: the view shows the document's colours in the new appearance
        // while painting (ThemeRecolor) and the cards draw in their handler's theme, so the
        // undo and redo history, caret, selection, scroll and search highlight stay.
        if (m_document) {
            if (CardObjectHandler *cards = m_document->findChild<CardObjectHandler *>())
                cards->setTheme(m_inputs.theme);
        }
        m_view->viewport()->update();
    }
}

// The save path ---------------------------------------------------------------------

void EditorCoordinator::scheduleSave()
{
    m_saveTask->start();
    if (!m_saveCeiling->isActive())
        m_saveCeiling->start();
}

void EditorCoordinator::commitSave()
{
    // The save writes the whole note: its reading must be in the Markdown cache.
    if (m_load)
        m_load->awaitWhole();
    if (!m_document)
        return;
    m_saveTask->stop();
    m_saveCeiling->stop();
    m_hasPendingLocalEdits = false;
    // Only the blocks changed since the last save are read and written again.
    const QString markdown = m_markdownCache->markdown();
    if (markdown.isSharedWith(m_lastSavedMarkdown)
        || (markdown.size() == m_lastSavedMarkdown.size() && markdown == m_lastSavedMarkdown))
        return;
    // Set first: the write re-enters update() synchronously, which must see no change.
    m_lastSavedMarkdown = markdown;
    if (m_inputs.content.set)
        m_inputs.content.set(markdown);
    // The timeline searches again when the content changes.
    m_search.forgetQuery();
}

void EditorCoordinator::flushPendingSave()
{
    m_saveTask->stop();
    m_saveCeiling->stop();
    if (m_hasPendingLocalEdits && m_view)
        commitSave();
}

void EditorCoordinator::dismantle()
{
    if (m_dismantled)
        return;
    PendingEdits::commitBeforeEnd(*this);
    if (slashMenu.dismiss)
        slashMenu.dismiss();
    m_pictures->stop();
    m_dismantled = true;
}

void EditorCoordinator::cloudSyncWillApplyRemote()
{
    // An open card session holds an edit the remote text would replace unseen.
    PendingEdits::commitAll(*this);
    // So does a part an input method committed while it goes on composing: written now, it
    // is in the note the engine merges and comes back in the merged note, loaded at the
    // composition's end. Dating it waits for that end (a change of its paragraph's keys now
    // would disturb the preedit): see dateWrittenPart.
    if (m_view && m_composition.takeCommittedPartSoFar())
        commitSave();
}

void EditorCoordinator::dateWrittenPart()
{
    if (!m_composition.takeWrittenPart() || !m_view || !m_document || !m_inputs.journalMode)
        return;
    // The part stands before the caret, in its paragraph; a paragraph already dated keeps
    // its date, and then nothing is left to save.
    const FlagScope reformatting(m_isReformatting, true);
    const int stepsBefore = m_document->availableUndoSteps();
    settleKeys();
    if (stampRange(TextRange{m_view->textCursor().position(), 0}) > 0) {
        // An undo takes the date only with the part. After outside content came in, the
        // history is gone with the part's step: the date is then no step of its own either.
        if (stepsBefore == 0) {
            m_document->clearUndoRedoStacks();
            m_undoRunner.reset();
        }
        m_view->viewport()->update();
        m_hasPendingLocalEdits = true;
        scheduleSave();
    }
}

void EditorCoordinator::appWillTerminate()
{
    m_pictures->stop();
    if (!m_dismantled)
        flushPendingSave();
}

void EditorCoordinator::windowDidResignKey()
{
    if (!m_dismantled)
        flushPendingSave();
}

void EditorCoordinator::attachmentDidDownload(const QStringList &ids)
{
    if (ids.isEmpty() || !m_document)
        return;
    CardFactory::applyDownloaded(*m_document, ids);
}

// The change path -------------------------------------------------------------------

void EditorCoordinator::contentsChange(int position, int removed, int added)
{
    if (m_isReformatting)
        return;
    // Kept while composing too: a part an input method commits mid-composition is put right
    // once the composition ends.
    m_editedRange = united(m_editedRange, TextRange{position, added});
    if (m_composition.isComposing() || !m_inputs.journalMode)
        return;
    m_pendingStampRange = united(m_pendingStampRange, TextRange{position, added});
    m_joinWatch.contentsChange(position, removed);
}

void EditorCoordinator::textDidChange()
{
    if (m_isReformatting || !m_view || !m_document)
        return;
    const FlagScope reformatting(m_isReformatting, true);
    // A user edit always empties the redo stack, so a change that leaves redo steps
    // is an undo or a redo, whatever started it (keys, menu, context menu).
    const bool undoRedo = m_inUndoRedo || m_document->availableRedoSteps() > 0;
    // The toolkit reports a paragraph whose look alone changed (an input method's preedit
    // shown or taken away, or the method switched on) as a change of its text: no edit.
    // Taken only once no composition is under way, so its preedit is never disturbed.
    const std::optional<TextRange> edited =
        m_composition.isComposing() ? std::nullopt : std::exchange(m_editedRange, std::nullopt);
    // A composition that committed part of its text along the way and then ended without
    // text (cancelled): that part is an edit like any commit, owed its dates and its save.
    // Its paragraphs are those the composition touched, gathered while it lasted.
    const bool committedPart = m_composition.takeCommittedPart() && !undoRedo;
    if (committedPart && m_view->isUpdatingPreeditOnly() && m_inputs.journalMode && edited)
        m_pendingStampRange = united(m_pendingStampRange, *edited);
    if (m_view->isUpdatingPreeditOnly() && !committedPart) {
        m_pendingStampRange.reset();
        m_joinWatch.reset();
    } else if (!m_composition.isComposing()) {
        // Paragraphs left under another paragraph get their keys first: the join and the
        // stamping read them.
        settleKeys();
        // Before the shortcuts, whose rewrite of a line start would move the join's place.
        // Undo brings the keys back with the text by itself.
        if (m_inputs.journalMode && !undoRedo && !committedPart)
            m_joinWatch.apply(*m_document);
        else
            m_joinWatch.reset();
        if (!undoRedo && edited)
            putDividersRight(*edited);
        if (!undoRedo) {
            if (applyBlockShortcut)
                applyBlockShortcut(*m_view);
            applyInlineShortcuts();
        }
        const int caret = m_view->textCursor().position();
        if (!undoRedo)
            m_undoRunner.userChanged(caret);
        if (m_inputs.journalMode) {
            const TextRange range = m_pendingStampRange.value_or(TextRange{caret, 0});
            m_pendingStampRange.reset();
            const int stepsBefore = m_document->availableUndoSteps();
            // Undo brings the keys back with the text; a write now would empty the redo
            // stack.
            if (!undoRedo && stampRange(range) > 0) {
                m_view->viewport()->update();
                // The stamp of typed text is one step with it and the rest of the word.
                if (range.length > 0 && range.end() == caret
                    && range.start >= m_document->findBlock(caret).position())
                    m_undoRunner.glueToTyping(caret, stepsBefore);
            }
        }
        m_undoRunner.endUserStep();
        m_hasPendingLocalEdits = true;
        scheduleSave();
    }
    if (!m_composition.isComposing())
        dateWrittenPart();
    // Also while composing: a composition that replaced a selection took paragraphs away,
    // and the paragraph it writes keys on is below the one being composed in.
    settleKeys();
    if (slashMenu.update)
        slashMenu.update(*m_view);
}

void EditorCoordinator::putDividersRight(TextRange edited)
{
    const std::optional<DividerTyping::Result> result =
        DividerTyping::putRight(*m_document, edited, m_view->textCursor().position(), NoteStyle(m_inputs.theme));
    if (!result)
        return;
    QTextCursor caret = m_view->textCursor();
    caret.setPosition(result->caret);
    m_view->setTextCursor(caret);
    if (m_inputs.journalMode)
        m_pendingStampRange = result->moved;
}

void EditorCoordinator::selectionChanged()
{
    if (!m_view || !m_document)
        return;
    watchJoins();
    // With a selection the view would give the format to the selected text itself: a
    // selected glyph would lose its mark and its item break.
    const QTextCharFormat current = m_view->currentCharFormat();
    const QTextCharFormat plain = NoteClipboard::caretFormat(m_view->textCursor(), current, NoteStyle(m_inputs.theme));
    if (plain != current && !m_view->textCursor().hasSelection())
        m_view->setCurrentCharFormat(plain);
    if (m_isReformatting || m_composition.isComposing())
        return;
    if (slashMenu.isShown && slashMenu.isShown() && slashMenu.hasQueryAtCaret
        && !slashMenu.hasQueryAtCaret(*m_view) && slashMenu.dismiss)
        slashMenu.dismiss();
}

void EditorCoordinator::watchJoins()
{
    // Before any edit, the keys of the paragraphs an edit at the selection could join into
    // the one above; read on the change that follows.
    if (m_inputs.journalMode && m_view && m_document && m_view->document() == m_document.get())
        m_joinWatch.watch(*m_document, m_view->textCursor().selectionEnd());
}

int EditorCoordinator::stampRange(TextRange range)
{
    if (!m_inputs.content.keepsNoteBreaks)
        return 0;
    return EditorText::stamp(*m_document, range, now(), m_environment.makeSectionId);
}

QDateTime EditorCoordinator::now() const
{
    return (m_environment.clock ? *m_environment.clock : Clock::system()).now();
}

void EditorCoordinator::applyInlineShortcuts()
{
    for (;;) {
        const int caret = m_view->textCursor().position();
        const QTextBlock block = m_document->findBlock(std::min(caret, m_document->characterCount() - 1));
        const QString text = block.text();
        if (!text.contains(u'*') && !text.contains(u'`'))
            return;
        MdParagraph paragraph = DocumentAdapter::readBlock(block);
        if (paragraph.card || m_view->isReadOnly())
            return;
        const auto match = MarkdownAppKit::firstInlineMatch(text, TextRange{0, text.size()});
        if (!match)
            return;
        const MarkdownAppKit::InlineHit hit = MarkdownAppKit::applyInlineMatch(paragraph.runs, *match);
        // The converted paragraph in the adapter's own formats, then put in place of the
        // block's text, joined to the keystroke's undo step.
        DocumentAdapter::BuildOptions options;
        options.theme = m_inputs.theme;
        options.makeCard = m_environment.makeCard;
        options.clock = m_environment.clock;
        const std::unique_ptr<QTextDocument> converted = DocumentAdapter::build(MdDoc{{paragraph}}, options);
        QTextCursor source(converted.get());
        source.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        const QTextDocumentFragment fragment(source);
        QTextCursor cursor(m_document.get());
        cursor.joinPreviousEditBlock();
        cursor.setPosition(block.position());
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        cursor.insertFragment(fragment);
        cursor.endEditBlock();

        const int relative = caret - block.position();
        int moved = relative;
        if (hit.closeRange.start < relative)
            moved -= int(hit.closeRange.length);
        if (hit.openRange.start < relative)
            moved -= int(hit.openRange.length);
        QTextCursor caretCursor(m_document.get());
        caretCursor.setPosition(block.position() + std::max(moved, 0));
        m_view->setTextCursor(caretCursor);
        m_view->setCurrentCharFormat(baseCharFormat());
    }
}

// Commands --------------------------------------------------------------------------

bool EditorCoordinator::opensLink(const QString &href)
{
    const QString scheme = QUrl(href.trimmed()).scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

bool EditorCoordinator::linkClicked(const QString &href)
{
    if (!opensLink(href))
        return false;
    return QDesktopServices::openUrl(QUrl(href.trimmed()));
}

bool EditorCoordinator::eventFilter(QObject *watched, QEvent *event)
{
    if (m_view && watched == m_view->viewport()) {
        // A link opens on a release without a drag, so selecting across it does not.
        if (event->type() == QEvent::MouseButtonPress) {
            m_pressPoint = static_cast<QMouseEvent *>(event)->position().toPoint();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            const QPoint point = mouse->position().toPoint();
            if (mouse->button() == Qt::LeftButton
                && (point - m_pressPoint).manhattanLength() < QApplication::startDragDistance()) {
                const QString href = m_view->anchorAt(point);
                if (!href.isEmpty())
                    linkClicked(href);
            }
        }
        return QObject::eventFilter(watched, event);
    }
    if (watched != m_view || !m_view)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
        watchJoins();
        return m_keys.keyPress(*static_cast<QKeyEvent *>(event));
    case QEvent::InputMethod: {
        const auto *input = static_cast<QInputMethodEvent *>(event);
        if (!m_composition.isComposing() && CardRowTyping::typesText(*input))
            m_keys.openLineBesideCard();
        m_undoRunner.inputMethodEvent(*input, m_view->textCursor(), m_composition.isComposing());
        // Judged before the view handles the event, so the change it makes is judged
        // right: a preedit is no edit yet, a commit string is. Outside content held back
        // during the composition goes in before its commit.
        const bool delivered =
            m_composition.filter(*m_view, *static_cast<QInputMethodEvent *>(event), [this] { loadHeldContent(); });
        // The load's slices that waited for the composition go on once the event is handled.
        if (m_load && !m_composition.isComposing())
            m_load->mayAppendAgain();
        if (delivered) {
            dateWrittenPart();
            return true;
        }
        break;
    }
    case QEvent::FocusOut:
        // A context menu taking the focus is no end of editing.
        if (static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason && !m_dismantled)
            flushPendingSave();
        break;
    case QEvent::ActivationChange:
        // Delivered to the widgets of the window whose activation changed: always ours.
        if (!m_view->isActiveWindow())
            windowDidResignKey();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// Programmatic edits and journal helpers ---------------------------------------------

bool EditorCoordinator::programmaticEdit(const QString &undoName,
                                         const std::function<std::optional<EditResult>(QTextCursor &)> &change)
{
    if (!m_view || !m_document || m_view->isReadOnly())
        return false;
    const FlagScope reformatting(m_isReformatting, true);
    const int start = m_document->availableUndoSteps();
    QTextCursor cursor(m_document.get());
    cursor.beginEditBlock();
    const std::optional<EditResult> result = change(cursor);
    cursor.endEditBlock();
    if (!result)
        return false;
    settleKeys();
    if (m_inputs.journalMode) {
        m_pendingStampRange.reset();
        stampRange(result->edited);
    }
    settleKeys();
    if (!undoName.isEmpty())
        m_undoNames.nameLastStep(*m_document, start, undoName);
    QTextCursor caret(m_document.get());
    caret.setPosition(std::clamp(result->caret >= 0 ? result->caret : cursor.position(), 0,
                                 m_document->characterCount() - 1));
    m_view->setTextCursor(caret);
    m_view->setCurrentCharFormat(baseCharFormat());
    m_view->viewport()->update();
    m_hasPendingLocalEdits = true;
    scheduleSave();
    return true;
}

void EditorCoordinator::stampProgrammaticEdit(TextRange range)
{
    if (!m_inputs.journalMode)
        return;
    m_pendingStampRange.reset();
    if (m_document)
        stampRange(range);
}

QList<TextRange> EditorCoordinator::tearLineParagraphRanges() const
{
    finishLoad();
    return m_document ? EditorText::tearLineParagraphRanges(*m_document) : QList<TextRange>{};
}

// Navigation ------------------------------------------------------------------------

void EditorCoordinator::focus()
{
    if (m_view && m_view->window())
        m_view->setFocus(Qt::OtherFocusReason);
}

void EditorCoordinator::layOutTo(qreal y)
{
    // Asking for a block's rectangle lays the document out up to that block, no further.
    QAbstractTextDocumentLayout *layout = m_document->documentLayout();
    if (auto *own = qobject_cast<NoteDocumentLayout *>(layout)) {
        own->layOutTo(y);
        return;
    }
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        if (layout->blockBoundingRect(block).bottom() >= y)
            break;
    }
}

void EditorCoordinator::scrollToBottom()
{
    finishLoad();
    if (!m_view || !m_document)
        return;
    // The end's rectangle lays the whole text out, which brings the scroll range up to
    // date; the caret stays where it is.
    m_document->documentLayout()->blockBoundingRect(m_document->lastBlock());
    QScrollBar *bar = m_view->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void EditorCoordinator::scrollToNote(int index)
{
    if (!m_view || !m_document)
        return;
    if (index < 1) {
        m_view->verticalScrollBar()->setValue(0);
        return;
    }
    const QList<TextRange> ranges = tearLineParagraphRanges();
    if (index > ranges.size())
        return;
    scrollLocationToViewportTop(int(ranges.at(index - 1).start), 0);
}

void EditorCoordinator::restoreScrollOffset(qreal y)
{
    if (!m_view || !m_document)
        return;
    layOutTo(y + m_view->viewport()->height());
    QScrollBar *bar = m_view->verticalScrollBar();
    bar->setValue(std::clamp(int(std::lround(y)), 0, bar->maximum()));
}

void EditorCoordinator::scrollLocationToViewportTop(int location, qreal margin)
{
    if (!m_view || !m_document)
        return;
    const int clamped = std::clamp(location, 0, m_document->characterCount() - 1);
    const QTextBlock block = m_document->findBlock(clamped);
    // With the note's own layout the blocks above may still count with estimates: the place
    // is shown at its top as it stands, and the scroll anchor keeps it on screen while they
    // are corrected (laying them all out first costs seconds far down a long note).
    auto *own = qobject_cast<NoteDocumentLayout *>(m_document->documentLayout());
    const QRectF rect = m_document->documentLayout()->blockBoundingRect(block);
    qreal y = rect.top();
    if (const QTextLayout *layout = block.layout()) {
        const QTextLine line = layout->lineForTextPosition(clamped - block.position());
        if (line.isValid())
            y += line.y();
    }
    if (own)
        own->layOutFrom(block.blockNumber(), y + m_view->viewport()->height());
    else
        layOutTo(y + m_view->viewport()->height());
    QScrollBar *bar = m_view->verticalScrollBar();
    bar->setValue(std::min(bar->maximum(), int(std::lround(std::max(y - margin, 0.0)))));
}

qreal EditorCoordinator::currentScrollOffset() const
{
    return m_view ? m_view->verticalScrollBar()->value() : 0;
}

int EditorCoordinator::applyHighlight(const QString &query, int activeIndex, bool scroll)
{
    finishLoad();
    return m_search.applyHighlight(query, activeIndex, scroll);
}

// Undo --------------------------------------------------------------------------------

void EditorCoordinator::undo()
{
    if (!m_view)
        return;
    const FlagScope undoing(m_inUndoRedo, true);
    m_undoRunner.undo(*m_view);
}

void EditorCoordinator::redo()
{
    if (!m_view)
        return;
    const FlagScope redoing(m_inUndoRedo, true);
    m_undoRunner.redo(*m_view);
}

QString EditorCoordinator::undoActionName() const
{
    return m_document ? m_undoNames.undoName(*m_document) : QString();
}

QString EditorCoordinator::redoActionName() const
{
    return m_document ? m_undoNames.redoName(*m_document) : QString();
}

QTextCharFormat EditorCoordinator::baseCharFormat() const
{
    return NoteStyle(m_inputs.theme).baseText();
}

QTextBlockFormat EditorCoordinator::baseBlockFormat() const
{
    return NoteStyle(m_inputs.theme).baseBlock();
}
