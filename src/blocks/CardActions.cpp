/*
 * Routes the text view's card clicks for one BlockEditor, whose child this object is, to card
 * edits, inline editors and popovers. install hands the view callbacks that hold a QPointer to
 * this object, so a callback that arrives after it is gone does nothing, and chains the tag
 * popover's commit after the coordinator's own commit hook. Clicks dispatch on the card's model:
 * code, toggle bodies and task titles open inline sessions, while toggles and task ticks commit a
 * flipped copy under an undo label. Due dates, tear-line dates and tags open a popover, and
 * presenting either kind first closes both through closeCardPopovers. When a popover's result
 * arrives, the card is found again through positionOfCard or FollowedCard before anything is
 * committed.
 */
#include "blocks/CardActions.h"

#include "attachments/AttachmentCache.h"
#include "blocks/BlockEditor.h"
#include "blocks/CardClickZones.h"
#include "blocks/CardMenus.h"
#include "blocks/FollowedCard.h"
#include "blocks/InlineSessions.h"
#include "cards/MediaCards.h"
#include "editor/NoteTextView.h"
#include "editor/TextHitTest.h"
#include "markdown/MdCard.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextDocument>

// Parenting to the block editor ties this object's lifetime to it and is what lets of() find it.
CardActions::CardActions(BlockEditor &blocks) : QObject(&blocks), m_blocks(&blocks)
{
}

CardActions *CardActions::of(const BlockEditor &blocks)
{
    // Only direct children are searched, and the first one of this type is returned.
    return blocks.findChild<CardActions *>(QString(), Qt::FindDirectChildrenOnly);
}

InlineSessions *CardActions::sessions() const
{
    // Null when the block editor is gone or holds no inline sessions.
    return m_blocks ? InlineSessions::of(*m_blocks) : nullptr;
}

NoteTextView *CardActions::view() const
{
    return m_blocks && m_blocks->coordinator() ? m_blocks->coordinator()->textView() : nullptr;
}

void CardActions::install()
{
    // Without a view nothing is installed, the card menus included.
    NoteTextView *textView = view();
    if (!textView)
        return;
    // Each callback captures the QPointer, not this, so a click after destruction is ignored and
    // the attachment callback reports false.
    QPointer<CardActions> self(this);
    textView->onClickAttachment = [self](const BlockCardPtr &card, int, const QRect &screenRect) {
        return self && self->handleAttachmentClick(card, screenRect);
    };
    textView->onToggleClick = [self](const BlockCardPtr &card, QPointF point, QRectF cardRect) {
        if (self)
            self->handleToggleClick(card, point, cardRect);
    };
    textView->onTaskClick = [self](const BlockCardPtr &card, QPointF point, QRectF cardRect, QRect screenRect) {
        if (self)
            self->handleTaskClick(card, point, cardRect, screenRect);
    };
    textView->onTearLineDateClick = [self](const BlockCardPtr &card, int, const QRect &screenRect) {
        if (self)
            self->presentTearLineDatePicker(card, screenRect);
    };
    textView->onTearLineTagsClick = [self](const BlockCardPtr &card, int, const QRect &screenRect) {
        if (self)
            self->presentTearLineTagEditor(card, screenRect);
    };
    if (EditorCoordinator *coordinator = m_blocks->coordinator()) {
        // The previous hook is captured by value and run first, so this wraps the coordinator's
        // commit rather than replacing it.
        coordinator->commitInlineSessions = [self, commitSessions = coordinator->commitInlineSessions] {
            if (commitSessions)
                commitSessions();
            if (self)
                self->commitTagEditor();
        };
    }
    (new CardMenus(*m_blocks, *this))->install();
}

// Clicks --------------------------------------------------------------------------------

bool CardActions::handleAttachmentClick(const BlockCardPtr &card, const QRect &)
{
    if (!card)
        return false;
    // A code card counts as handled even when no inline sessions exist to open its editor.
    if (std::holds_alternative<CodeModel>(card->model())) {
        if (InlineSessions *inline_ = sessions())
            inline_->beginInlineCodeEdit(card);
        return true;
    }
    if (std::holds_alternative<FileCard>(card->model())) {
        openFileCard(card);
        return true;
    }
    return false;
}

void CardActions::openFileCard(const BlockCardPtr &card)
{
    const auto *file = card ? std::get_if<FileCard>(&card->model()) : nullptr;
    if (!file)
        return;
    // When fileAction gives nothing, the click neither opens nor reveals anything.
    const std::optional<AttachmentCache::FileAction> action = AttachmentCache::fileAction(file->url);
    if (!action)
        return;
    // An execute bit makes a file a program whatever its name and content say.
    const bool open = action->kind == AttachmentCache::FileAction::Kind::Open && !QFileInfo(action->path).isExecutable();
    // Any non-Open action, and an Open whose path is executable, go to revealFile; an empty
    // service function makes the click do nothing.
    const std::function<void(const QString &)> &call = open ? services.openFile : services.revealFile;
    if (call)
        call(action->path);
}

void CardActions::handleToggleClick(const BlockCardPtr &card, QPointF point, const QRectF &cardRect)
{
    const auto *toggle = card ? std::get_if<ToggleModel>(&card->model()) : nullptr;
    if (!toggle || !m_blocks)
        return;
    // Only the body zone edits text; every other zone flips the open state.
    if (CardClickZones::toggleZone(toggle->isOpen, point, cardRect) == CardClickZones::ToggleZone::body) {
        if (InlineSessions *inline_ = sessions())
            inline_->beginInlineToggleEdit(card);
        return;
    }
    // A copy of the model is flipped and committed under the undo label for its new state; the
    // card's own model is not touched here.
    ToggleModel flipped = *toggle;
    flipped.isOpen = !flipped.isOpen;
    m_blocks->commitCard(false, card.get(), flipped,
                         flipped.isOpen ? QStringLiteral("トグルを開く") : QStringLiteral("トグルを閉じる"));
}

void CardActions::handleTaskClick(const BlockCardPtr &card, QPointF point, const QRectF &cardRect,
                                  const QRect &screenRect)
{
    const auto *task = card ? std::get_if<TaskModel>(&card->model()) : nullptr;
    if (!task || !m_blocks)
        return;
    // The switch has no default, so a zone outside these three does nothing.
    switch (CardClickZones::taskZone(point, cardRect)) {
    case CardClickZones::TaskZone::done: {
        TaskModel flipped = *task;
        flipped.done = !flipped.done;
        m_blocks->commitCard(false, card.get(), flipped,
                             flipped.done ? QStringLiteral("タスクを完了") : QStringLiteral("タスクを未完了に戻す"));
        return;
    }
    case CardClickZones::TaskZone::due:
        presentTaskDuePicker(card, screenRect);
        return;
    case CardClickZones::TaskZone::title:
        if (InlineSessions *inline_ = sessions())
            inline_->beginInlineTaskTitleEdit(card);
        return;
    }
}

// Date popovers -------------------------------------------------------------------------

void CardActions::presentCardDatePicker(QDate initial, const QRect &screenRect, std::optional<QDate> minimum,
                                        std::optional<QDate> maximum, std::function<void(QDate)> onPick)
{
    NoteTextView *textView = view();
    // The popover needs the view's window as its parent; without one nothing opens.
    if (!textView || !textView->window())
        return;
    // Closes both the date and the tag popover before opening the new one.
    closeCardPopovers();
    auto *popup = new CardDatePopup(initial, minimum, maximum, textView->window());
    QPointer<CardActions> self(this);
    // On a pick the stored pointer is cleared before onPick runs; a pick after this object is gone
    // is dropped.
    popup->onPick = [self, onPick = std::move(onPick)](QDate day) {
        if (!self)
            return;
        self->m_cardDatePopover = nullptr;
        if (onPick)
            onPick(day);
    };
    // The QPointer nulls itself once the popup is deleted.
    m_cardDatePopover = popup;
    popup->showAt(screenRect);
}

std::optional<BlockFormats::DayBounds> CardActions::tearLineDateBounds(const TearLineAttachment &card) const
{
    NoteTextView *textView = view();
    if (!textView || !m_blocks)
        return std::nullopt;
    // days holds one entry per dated tear-line card, in document order; undated cards are skipped
    // and take no index.
    QList<QDate> days;
    qsizetype index = -1;
    const QTextDocument &document = *textView->document();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Only the card at each block's start position is looked at.
        const BlockCardPtr found = TextHitTest::cardAt(document, block.position());
        const auto *tearLine = dynamic_cast<const TearLineAttachment *>(found.get());
        const std::optional<QDateTime> date = tearLine ? tearLine->date() : std::nullopt;
        if (!date)
            continue;
        // index stays -1 when the card is undated or not found; CardClickZones decides the bounds
        // for that case.
        if (tearLine == &card)
            index = days.size();
        days.append(date->toLocalTime().date());
    }
    return CardClickZones::tearLineDateBounds(days, index, m_blocks->now().toLocalTime().date());
}

void CardActions::presentTearLineDatePicker(const BlockCardPtr &card, const QRect &screenRect)
{
    const auto *tearLine = dynamic_cast<const TearLineAttachment *>(card.get());
    if (!tearLine || !m_blocks)
        return;
    const std::optional<BlockFormats::DayBounds> bounds = tearLineDateBounds(*tearLine);
    const std::optional<QDateTime> date = tearLine->date();
    // An undated tear-line opens the picker on today, in local time.
    const QDate initial = date ? date->toLocalTime().date() : m_blocks->now().toLocalTime().date();
    QPointer<BlockEditor> blocks(m_blocks);
    QPointer<CardActions> self(this);
    // Without bounds the picker has neither a minimum nor a maximum.
    presentCardDatePicker(initial, screenRect, bounds ? bounds->lower : std::nullopt,
                          bounds ? std::optional<QDate>(bounds->upper) : std::nullopt,
                          [self, blocks, card](QDate day) {
                              const auto *picked = dynamic_cast<const TearLineAttachment *>(card.get());
                              // The captured shared pointer keeps the card alive; positionOfCard
                              // confirms it is still in the text before the commit.
                              if (!self || !blocks || !picked || !blocks->positionOfCard(picked))
                                  return;
                              // The neighbours may have moved while the popover was open.
                              blocks->commitTearLineDate(*picked, day, self->tearLineDateBounds(*picked));
                          });
}

void CardActions::presentTaskDuePicker(const BlockCardPtr &card, const QRect &screenRect)
{
    const auto *task = card ? std::get_if<TaskModel>(&card->model()) : nullptr;
    // A task card no longer in the text has no position and opens no popover.
    const std::optional<int> position = card && m_blocks ? m_blocks->positionOfCard(card.get()) : std::nullopt;
    if (!task || !position)
        return;
    // A due text that does not parse opens the picker on today, like a task without one.
    const std::optional<QDate> due = task->due ? TaskModel::parseDay(*task->due) : std::nullopt;
    const QDate initial = due ? *due : m_blocks->now().toLocalTime().date();
    QPointer<BlockEditor> blocks(m_blocks);
    // FollowedCard gets the coordinator, the card and its position now; the pick asks it for the
    // current card instead of trusting the captured one.
    const auto followed = std::make_shared<FollowedCard>(*m_blocks->coordinator(), card, *position);
    presentCardDatePicker(initial, screenRect, std::nullopt, std::nullopt, [blocks, followed](QDate day) {
        if (!blocks)
            return;
        const BlockCardPtr now = followed->card();
        // With no current card, a default TaskModel gets the new due and commitOrSayGone deals
        // with the missing card.
        TaskModel changed = now ? std::get<TaskModel>(now->model()) : TaskModel{};
        changed.due = TaskModel::formatDay(day);
        followed->commitOrSayGone(*blocks, changed, QStringLiteral("タスクの期限を変更"));
    });
}

// The tag popover ------------------------------------------------------------------------

void CardActions::closeCardPopovers()
{
    if (m_cardDatePopover)
        m_cardDatePopover->close();
    // Cleared even when the popover was already closed or deleted.
    m_cardDatePopover = nullptr;
    closeTagEditor();
}

void CardActions::closeTagEditor()
{
    // A closed popup is deleted when the event loop comes back; it is forgotten now.
    if (m_tagEditPopover)
        m_tagEditPopover->close();
    m_tagEditPopover = nullptr;
    m_tagEditSession = nullptr;
    m_tagEditorView = nullptr;
}

CardPopup *CardActions::tagEditPopover() const
{
    // Escape and a click elsewhere close the popup without asking.
    return m_tagEditPopover && m_tagEditPopover->isVisible() ? m_tagEditPopover.data() : nullptr;
}

TagEditSession *CardActions::tagEditSession() const
{
    // Session and view are reported only while the popover is visible, whatever the stored
    // pointers still hold.
    return tagEditPopover() ? m_tagEditSession.data() : nullptr;
}

TagEditorView *CardActions::tagEditorView() const
{
    return tagEditPopover() ? m_tagEditorView.data() : nullptr;
}

void CardActions::presentTearLineTagEditor(const BlockCardPtr &card, const QRect &screenRect)
{
    NoteTextView *textView = view();
    // A read-only view, a card that is not a tear-line, or one no longer in the text opens
    // nothing.
    if (!textView || !textView->window() || textView->isReadOnly() || !m_blocks
        || !dynamic_cast<const TearLineAttachment *>(card.get()) || !m_blocks->positionOfCard(card.get()))
        return;
    closeCardPopovers();
    // The session and the editor are created as children of the popup, so they are deleted with
    // it.
    auto *popup = new CardPopup(textView->window(), 0);
    auto *session = new TagEditSession(*m_blocks, card, popup);
    auto *editor = new TagEditorView(*session, m_blocks->coordinator()->inputs().theme.colorScheme(), popup);
    popup->setContent(editor, editor->field());
    // The popup refits its size each time the editor rebuilds its content.
    connect(editor, &TagEditorView::rebuilt, popup, &CardPopup::fitContent);
    m_tagEditPopover = popup;
    m_tagEditSession = session;
    m_tagEditorView = editor;
    popup->showAt(screenRect);
}

void CardActions::commitTagEditor()
{
    // An empty field submits nothing; the popover is closed either way.
    if (TagEditorView *editor = tagEditorView(); editor && !editor->field()->text().isEmpty())
        editor->submit();
    closeTagEditor();
}
