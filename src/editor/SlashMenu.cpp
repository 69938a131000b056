/*
 * Drives the slash menu for a note view. install fills the coordinator's hooks with closures
 * holding a guarded pointer, so a hook called after this object is gone does nothing.
 * updateSlashMenu finds the query at the caret, records its range and has the controller show or
 * refresh the panel; commitSlash replaces that range with the chosen kind. The range is cleared
 * whenever the menu closes, and a commit without it does nothing.
 */
#include "editor/SlashMenu.h"


#include "editor/EditorCoordinator.h"
#include "editor/NoteTextView.h"
#include "editor/ReformatScope.h"

#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <vector>

namespace {

int textLength(const QTextDocument &document)
{
    // characterCount includes the final paragraph separator, so this is the last valid caret
    // position.
    return document.characterCount() - 1;
}

} // namespace

SlashMenu::SlashMenu(EditorCoordinator &coordinator, QObject *parent)
    : QObject(parent)
    , m_coordinator(&coordinator)
{
    // The controller closes the panel on its own for window events; the range must go too, or
    // hasQueryAtCaret would keep reporting a query.
    m_controller.onClosedByWindow = [this] { m_activeSlashRange.reset(); };
}

SlashMenu::~SlashMenu()
{
    m_controller.hide();
    if (m_view)
        m_view->removeEventFilter(this);
}

SlashMenu *SlashMenu::of(const EditorCoordinator &coordinator)
{
    return coordinator.findChild<SlashMenu *>(QString(), Qt::FindDirectChildrenOnly);
}

void SlashMenu::install()
{
    if (!m_coordinator)
        return;
    EditorCoordinator::SlashMenuHooks &hooks = m_coordinator->slashMenu;
    const QPointer<SlashMenu> self(this);
    hooks.isShown = [self] { return self && self->isShown(); };
    hooks.moveSelection = [self](int delta) {
        if (self)
            self->m_controller.moveSelection(delta);
    };
    hooks.activateSelected = [self] {
        if (!self)
            return false;
        const std::optional<InsertBlock> selected = self->m_controller.selectedItem();
        if (!selected)
            return false;
        self->m_controller.model().select(*selected);
        return true;
    };
    hooks.dismiss = [self] {
        if (self)
            self->dismissSlashMenu();
    };
    hooks.update = [self](NoteTextView &view) {
        if (self)
            self->updateSlashMenu(view);
    };
    hooks.hasQueryAtCaret = [self](NoteTextView &view) {
        if (!self)
            return false;
        const std::optional<SlashContext> context = self->slashContext(view);
        // True only while the query at the caret starts at the same slash the shown menu was
        // opened for; a query at another slash counts as none.
        return context && self->m_activeSlashRange && context->range.start == self->m_activeSlashRange->start;
    };
    // Without a text view at install time nothing is filtered or followed: m_view stays null and
    // followScroll returns at once.
    if (NoteTextView *view = m_coordinator->textView()) {
        m_view = view;
        view->installEventFilter(this);
        connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &SlashMenu::followScroll);
    }
}

std::optional<SlashContext> SlashMenu::slashContext(const NoteTextView &view) const
{
    const QTextDocument *document = view.document();
    if (!document)
        return std::nullopt;
    const QTextCursor cursor = view.textCursor();
    if (cursor.hasSelection())
        return std::nullopt;
    // A paragraph never holds a line feed: its start is where the walk back ends.
    const int caret = std::min(cursor.position(), textLength(*document));
    const QTextBlock block = document->findBlock(caret);
    const int offset = caret - block.position();
    // The paragraph's own text is searched with a block-relative caret, and the range start is
    // moved back into document coordinates. E.g. block at 120, caret 125, slash at offset 2: range
    // start 122.
    std::optional<SlashContext> context = SlashQuery::find(block.text(), offset, offset);
    if (context)
        context->range.start += block.position();
    return context;
}

std::optional<QRect> SlashMenu::caretScreenRect(const NoteTextView &view, int at) const
{
    QTextDocument *document = view.document();
    if (!document)
        return std::nullopt;
    QTextCursor cursor(document);
    cursor.setPosition(std::clamp(at, 0, textLength(*document)));
    QRect rect = view.cursorRect(cursor);
    if (rect.height() < 1)
        rect.setHeight(22);
    rect.moveTopLeft(view.viewport()->mapToGlobal(rect.topLeft()));
    return rect;
}

void SlashMenu::updateSlashMenu(NoteTextView &view)
{
    if (!m_coordinator || view.isReadOnly() || !view.isVisible()) {
        dismissSlashMenu();
        return;
    }
    const std::optional<SlashContext> context = slashContext(view);
    if (!context) {
        dismissSlashMenu();
        return;
    }
    const std::optional<QRect> caret = caretScreenRect(view, int(context->range.start));
    if (!caret) {
        dismissSlashMenu();
        return;
    }
    // Recorded on every refresh, so a growing query keeps its slash start and gains length.
    m_activeSlashRange = context->range;
    const QPointer<SlashMenu> self(this);
    // The selection callback also holds a guarded pointer, since the panel is deleted later and
    // may outlive this object.
    m_controller.present(context->items, *caret, &view, m_coordinator->inputs().theme, [self](InsertBlock block) {
        if (self)
            self->commitSlash(block);
    });
}

void SlashMenu::dismissSlashMenu()
{
    m_controller.hide();
    m_activeSlashRange.reset();
}

void SlashMenu::commitSlash(InsertBlock block)
{
    m_controller.hide();
    NoteTextView *view = m_coordinator ? m_coordinator->textView() : nullptr;
    QTextDocument *document = m_coordinator ? m_coordinator->document() : nullptr;
    if (!view || !document)
        return;
    if (!m_activeSlashRange)
        return;
    const TextRange range = *m_activeSlashRange;
    // Cleared before editing, so hasQueryAtCaret reports no query during and after the insertion.
    m_activeSlashRange.reset();

    {
        const ReformatScope reformatting(*m_coordinator);
        // One edit block around both: the deletion and the insertion's text are one undo
        // step, so one undo brings the typed query back.
        QTextCursor step(document);
        step.beginEditBlock();
        // Deletion is skipped when the range runs past the text's end or the view became
        // read-only; the caret is still placed and the kind still inserted.
        if (range.end() <= textLength(*document) && !view->isReadOnly()) {
            QTextCursor cursor(document);
            cursor.setPosition(int(range.start));
            cursor.setPosition(int(range.end()), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        QTextCursor caret(document);
        // Clamped because the range may not fit the text when deletion was skipped.
        caret.setPosition(std::clamp(int(range.start), 0, textLength(*document)));
        view->setTextCursor(caret);
        if (m_coordinator->journalMode())
            view->viewport()->update();
        m_coordinator->setHasPendingLocalEdits(true);
        m_coordinator->scheduleSave();
        // A stale range (the text changed under the menu) still inserts the kind.
        insertBlock(block);
        step.endEditBlock();
    }
    view->ensureCursorVisible();
    // What the insertion opens comes up now that its step is closed.
    if (m_coordinator && m_coordinator->openHeldEditors)
        m_coordinator->openHeldEditors();
}

void SlashMenu::insertBlock(InsertBlock block)
{
    // A set insert hook takes precedence; with neither hook set, a commit removes the query and
    // inserts nothing.
    if (insert) {
        insert(block);
        return;
    }
    if (m_coordinator && m_coordinator->insertBlock)
        m_coordinator->insertBlock(block);
}

void SlashMenu::followScroll()
{
    if (!isShown() || !m_view || !m_activeSlashRange)
        return;
    // The panel follows the caret while it is in view and closes when it scrolls away.
    QTextCursor cursor(m_view->document());
    cursor.setPosition(std::clamp(int(m_activeSlashRange->start), 0, textLength(*m_view->document())));
    // The slash's caret rectangle decides, not the current caret: once the slash leaves the
    // viewport, the menu closes.
    if (!m_view->viewport()->rect().intersects(m_view->cursorRect(cursor))) {
        dismissSlashMenu();
        return;
    }
    // Otherwise a full update recomputes the query and moves the panel to the slash's new screen
    // position.
    updateSlashMenu(*m_view);
}

bool SlashMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && isShown()) {
        switch (event->type()) {
        case QEvent::FocusOut:
        case QEvent::Hide:
            dismissSlashMenu();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
