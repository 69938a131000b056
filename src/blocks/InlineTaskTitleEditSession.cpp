/*
 * Edits a task card's title in place through a one-line field laid over the card. begin checks the
 * card, builds the field from the stored title, hides the card's own title and starts the session.
 * finish reads the field, closes it and shows the title again. When committing a changed title,
 * finish hands the block editor an edited copy of the task. The card's title stays hidden from
 * begin until finish.
 */
#include "blocks/InlineTaskTitleEditSession.h"

#include "blocks/BlockEditor.h"
#include "blocks/InlineOverlay.h"
#include "cards/CardText.h"
#include "cards/ToggleTaskCards.h"
#include "editor/NoteTextView.h"
#include "model/LineText.h"
#include "theme/SystemColors.h"

#include <QLineEdit>

#include <algorithm>

std::unique_ptr<InlineTaskTitleEditSession> InlineTaskTitleEditSession::begin(BlockEditor &blocks, const BlockCardPtr &card)
{
    // None when the card is not a task or canOpen refuses the editor; nothing on the card has
    // changed yet, so there is nothing to undo.
    if (!dynamic_cast<TaskAttachment *>(card.get()) || !canOpen(blocks))
        return nullptr;
    auto session = std::make_unique<InlineTaskTitleEditSession>(blocks, card);
    // Dropped before the card is touched when the card has no rectangle in the view.
    if (!session->cardViewRect())
        return nullptr;
    const ColorScheme scheme = blocks.coordinator()->inputs().theme.colorScheme();
    session->m_field = InlineOverlay::field(session->m_originalValue, CardText::font(15),
                                            SystemColors::color(SemanticColor::label, scheme),
                                            SystemColors::color(SemanticColor::textBackground, scheme));
    // Paired with setHidesTitleWhileEditing(false) in finish; the field alone shows the title
    // until then.
    session->task().setHidesTitleWhileEditing(true);
    session->refreshCard();
    session->start(session->m_field);
    // All selected, so typing replaces the old title.
    session->m_field->selectAll();
    return session;
}

InlineTaskTitleEditSession::InlineTaskTitleEditSession(BlockEditor &blocks, const BlockCardPtr &card)
    : InlineEditSession(blocks, card)
    , m_originalValue(static_cast<TaskAttachment &>(*card).task().title)
{
}

TaskAttachment &InlineTaskTitleEditSession::task() const
{
    return static_cast<TaskAttachment &>(*card());
}

QRectF InlineTaskTitleEditSession::fieldFrame(const QRectF &card, bool hasDue)
{
    // Example: a card from 0 to 300 with a due day gives x 44 and right 204, a field 160 wide; on
    // a card 60 wide, right - x is negative and the width is held at 40.
    const qreal x = card.left() + 44;
    const qreal right = card.right() - (hasDue ? 96 : 14);
    return QRectF(x, card.center().y() - 11, std::max<qreal>(right - x, 40), 22);
}

QRectF InlineTaskTitleEditSession::frameOver(const QRectF &card) const
{
    return fieldFrame(card, task().task().due.has_value());
}

void InlineTaskTitleEditSession::finish(bool commit)
{
    // Returns at once when the session has already finished.
    if (m_finished)
        return;
    // A pasted line break would split the task's line.
    const QString entered = LineText::singleLine(m_field ? m_field->text() : QString());
    closeEditor();
    task().setHidesTitleWhileEditing(false);
    refreshCard();
    // Nothing is written on a cancel, when the block editor is gone, or when the text equals the
    // title read at begin.
    if (!commit || !blocks() || entered == m_originalValue)
        return;
    TaskModel edited = task().task();
    edited.title = entered;
    // The first argument is whether the card's current title already equals the entered text; the
    // card may have changed since begin, while the earlier check compared against the title read
    // then.
    blocks()->commitCard(task().task().title == entered, card().get(), edited, QStringLiteral("タスクを編集"));
}
