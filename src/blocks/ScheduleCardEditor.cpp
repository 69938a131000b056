/*
 * Handles clicks and context menus on schedule cards. install puts two callbacks on the note's
 * text view, each holding a guarded pointer, so they do nothing once the editor is deleted. A
 * click on the day header opens a date picker anchored under the day; a click elsewhere opens an
 * inline edit of the row under the point, or with no row. The context menu offers the schedule
 * sheet. The editor is a direct child of the BlockEditor, which is how of finds it.
 */
#include "blocks/ScheduleCardEditor.h"

#include "blocks/BlockEditor.h"
#include "blocks/CardActions.h"
#include "blocks/EditorSheets.h"
#include "blocks/FollowedCard.h"
#include "blocks/InlineSessions.h"
#include "cards/ScheduleWishCards.h"
#include "editor/NoteTextView.h"
#include "model/TaskModel.h"

#include <QAction>
#include <QMenu>

#include <algorithm>
#include <cmath>

namespace {
// The day header's click zone.
constexpr qreal kDayZoneWidth = 120;
} // namespace

ScheduleCardEditor::ScheduleCardEditor(BlockEditor &blocks)
    : QObject(&blocks)
    , m_blocks(&blocks)
{
}

ScheduleCardEditor *ScheduleCardEditor::of(const BlockEditor &blocks)
{
    // Null when no editor has been made a direct child of blocks.
    return blocks.findChild<ScheduleCardEditor *>(QString(), Qt::FindDirectChildrenOnly);
}

void ScheduleCardEditor::install()
{
    // Without a coordinator or text view nothing is installed and the view keeps its callbacks.
    NoteTextView *view = m_blocks && m_blocks->coordinator() ? m_blocks->coordinator()->textView() : nullptr;
    if (!view)
        return;
    QPointer<ScheduleCardEditor> self(this);
    view->onScheduleClick = [self](const BlockCardPtr &card, QPointF point, QRectF cardRect, QRect screenRect) {
        if (self)
            self->handleScheduleClick(card, point, cardRect, screenRect);
    };
    view->onScheduleContextMenu = [self](const BlockCardPtr &card) -> QMenu * {
        return self ? self->scheduleContextMenu(card) : nullptr;
    };
}

ScheduleCardEditor::ClickTarget ScheduleCardEditor::clickTarget(QPointF point, const QRectF &card, qsizetype rowCount)
{
    const qreal header = card.top() + ScheduleAttachment::kHeaderHeight;
    // The day zone is the header band's first kDayZoneWidth from the left.
    if (point.y() <= header && point.x() <= card.left() + kDayZoneWidth)
        return {true, std::nullopt};
    // Right of the day in the header band the row is negative: a new row.
    const qreal row = std::floor((point.y() - header) / ScheduleAttachment::kRowHeight);
    if (row >= 0 && row < qreal(rowCount))
        return {false, int(row)};
    return {false, std::nullopt};
}

void ScheduleCardEditor::handleScheduleClick(const BlockCardPtr &card, QPointF point, const QRectF &cardRect,
                                             const QRect &screenRect)
{
    const auto *schedule = dynamic_cast<const ScheduleAttachment *>(card.get());
    if (!schedule || !m_blocks)
        return;
    const ClickTarget target = clickTarget(point, cardRect, schedule->schedule().rows.size());
    if (target.day) {
        presentScheduleDatePicker(card, screenRect);
        return;
    }
    if (InlineSessions *sessions = InlineSessions::of(*m_blocks))
        sessions->beginInlineScheduleRowEdit(card, target.row);
}

void ScheduleCardEditor::presentScheduleDatePicker(const BlockCardPtr &card, const QRect &screenRect)
{
    const auto *schedule = dynamic_cast<const ScheduleAttachment *>(card.get());
    const std::optional<int> position = schedule && m_blocks ? m_blocks->positionOfCard(card.get()) : std::nullopt;
    CardActions *actions = m_blocks ? CardActions::of(*m_blocks) : nullptr;
    if (!position || !actions)
        return;
    // The stored day when it parses, else today in local time.
    const QDate initial =
        TaskModel::parseDay(schedule->schedule().day).value_or(m_blocks->now().toLocalTime().date());
    // Anchored under the day itself, not under the whole (possibly tall) card.
    const QRect anchor(screenRect.topLeft(), QSize(std::min(screenRect.width(), int(kDayZoneWidth)),
                                                   std::min(screenRect.height(), int(ScheduleAttachment::kHeaderHeight))));
    QPointer<BlockEditor> blocks(m_blocks);
    // The picker answers later, so the card is followed from its current position rather than held
    // by the pointer alone.
    const auto followed = std::make_shared<FollowedCard>(*m_blocks->coordinator(), card, *position);
    actions->presentCardDatePicker(initial, anchor, std::nullopt, std::nullopt, [blocks, followed](QDate day) {
        if (!blocks)
            return;
        const BlockCardPtr now = followed->card();
        // When the followed card is gone an empty model is built, and commitOrSayGone receives it
        // all the same.
        ScheduleModel changed = now ? std::get<ScheduleModel>(now->model()) : ScheduleModel{};
        changed.day = TaskModel::formatDay(day);
        followed->commitOrSayGone(*blocks, changed, QStringLiteral("スケジュール表の日付を変更"));
    });
}

QMenu *ScheduleCardEditor::scheduleContextMenu(const BlockCardPtr &card)
{
    if (!dynamic_cast<const ScheduleAttachment *>(card.get()) || !m_blocks)
        return nullptr;
    // The menu has no parent: the caller of the callback owns it.
    auto *menu = new QMenu;
    QPointer<ScheduleCardEditor> self(this);
    QAction *edit = menu->addAction(QStringLiteral("編集…（日付・予定）"));
    // The sheet commits an open row first and opens on the card that commit put in place.
    connect(edit, &QAction::triggered, menu, [self, card] {
        // At trigger time the card must still have a position in the text, or nothing opens.
        if (!self || !self->m_blocks || !self->m_blocks->positionOfCard(card.get()))
            return;
        if (EditorSheets *sheets = EditorSheets::of(*self->m_blocks))
            sheets->presentScheduleEditor(card);
    });
    // Disabled when the block editor has no sheets.
    edit->setEnabled(EditorSheets::of(*m_blocks) != nullptr);
    return menu;
}
