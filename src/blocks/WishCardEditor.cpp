/*
 * Routes clicks and context menus on wish cards to the block editor and its inline sessions.
 * install hands the text view two callbacks that go through a guarded pointer, so they do nothing
 * once this object is gone. A click picks between the star toggle and the inline title edit. The
 * menu's actions each check, when triggered, that their card is still in the text. Any title still
 * being typed is committed first, and the actions then work on the card that commit put in place.
 */
#include "blocks/WishCardEditor.h"

#include "blocks/BlockEditor.h"
#include "blocks/InlineSessions.h"
#include "cards/ScheduleWishCards.h"
#include "editor/NoteTextView.h"

#include <QAction>
#include <QMenu>

#include <functional>

// Parented to the block editor, so it is destroyed with it and can be found again by of().
WishCardEditor::WishCardEditor(BlockEditor &blocks)
    : QObject(&blocks)
    , m_blocks(&blocks)
{
}

WishCardEditor *WishCardEditor::of(const BlockEditor &blocks)
{
    // Looks only at direct children and gives null when none was created.
    return blocks.findChild<WishCardEditor *>(QString(), Qt::FindDirectChildrenOnly);
}

void WishCardEditor::install()
{
    NoteTextView *view = m_blocks && m_blocks->coordinator() ? m_blocks->coordinator()->textView() : nullptr;
    // Without a view nothing is hooked up; install can be called again later.
    if (!view)
        return;
    // The view keeps the callbacks, which may outlive this object; the guarded pointer then turns
    // them into no-ops.
    QPointer<WishCardEditor> self(this);
    view->onWishClick = [self](const BlockCardPtr &card, QPointF point, QRectF cardRect) {
        if (self)
            self->handleWishClick(card, point, cardRect);
    };
    view->onWishContextMenu = [self](const BlockCardPtr &card) -> QMenu * {
        // With this object gone the view gets no menu.
        return self ? self->wishContextMenu(card) : nullptr;
    };
}

bool WishCardEditor::isStarClick(QPointF point, const QRectF &card)
{
    // The edge is included: with a zone width w, a click at x = left + w still counts as the star.
    return point.x() <= card.left() + WishAttachment::kStarZoneWidth;
}

void WishCardEditor::handleWishClick(const BlockCardPtr &card, QPointF point, const QRectF &cardRect)
{
    // Cards of other kinds, and clicks after the block editor is gone, are ignored.
    if (!dynamic_cast<const WishAttachment *>(card.get()) || !m_blocks)
        return;
    if (isStarClick(point, cardRect)) {
        toggleWishAchieved(card);
        return;
    }
    // Without inline sessions a click outside the star does nothing.
    if (InlineSessions *sessions = InlineSessions::of(*m_blocks))
        sessions->beginInlineWishTitleEdit(card);
}

void WishCardEditor::toggleWishAchieved(const BlockCardPtr &requested)
{
    if (!dynamic_cast<const WishAttachment *>(requested.get()) || !m_blocks)
        return;
    // A title still being typed (the menu leaves it open) is written first, and the switch
    // goes to the card that write put in place.
    InlineSessions *sessions = InlineSessions::of(*m_blocks);
    // The returned card is the one standing for `requested` after the pending write.
    const BlockCardPtr card = sessions ? sessions->commitAllKeeping(requested) : requested;
    const auto *wish = dynamic_cast<const WishAttachment *>(card.get());
    // Checked again, because the card handed back may be null or of another kind.
    if (!wish || !m_blocks)
        return;
    WishModel flipped = wish->wish();
    flipped.achieved = !flipped.achieved;
    // The undo label follows the new state, not the old one.
    m_blocks->commitCard(false, card.get(), flipped,
                         flipped.achieved ? QStringLiteral("実現済にする") : QStringLiteral("未実現に戻す"));
}

void WishCardEditor::deleteWishCard(const BlockCardPtr &card)
{
    if (!dynamic_cast<const WishAttachment *>(card.get()) || !m_blocks)
        return;
    // What is being typed into this wish's title goes with it; another wish's title being
    // typed is not touched by the deletion and stays open.
    InlineSessions *sessions = InlineSessions::of(*m_blocks);
    if (sessions && sessions->inlineWishTitleEdit() && sessions->inlineWishTitleEdit()->card() == card)
        sessions->endInlineWishTitleEdit(true);
    m_blocks->deleteCardLine(card.get(), QStringLiteral("したい・欲しいを削除"));
}

QMenu *WishCardEditor::wishContextMenu(const BlockCardPtr &card)
{
    const auto *wish = dynamic_cast<const WishAttachment *>(card.get());
    if (!wish || !m_blocks)
        return nullptr;
    // Returned without a parent: whoever receives the menu owns it and must delete it.
    auto *menu = new QMenu;
    QPointer<WishCardEditor> self(this);
    const auto addItem = [&](const QString &title, std::function<void(WishCardEditor &)> action) {
        QAction *item = menu->addAction(title);
        // Each item runs only while this object, the block editor and the card's place in the text
        // all still exist.
        connect(item, &QAction::triggered, menu, [self, card, action = std::move(action)] {
            if (self && self->m_blocks && self->m_blocks->positionOfCard(card.get()))
                action(*self);
        });
    };
    // Pending title edits are committed first; editing then starts on the card that commit leaves.
    addItem(QStringLiteral("その場で編集"), [card](WishCardEditor &editor) {
        if (InlineSessions *sessions = InlineSessions::of(*editor.m_blocks))
            if (const BlockCardPtr now = sessions->commitAllKeeping(card))
                sessions->beginInlineWishTitleEdit(now);
    });
    // The label reflects the state when the menu was built.
    addItem(wish->wish().achieved ? QStringLiteral("未実現に戻す") : QStringLiteral("実現済にする"),
            [card](WishCardEditor &editor) { editor.toggleWishAchieved(card); });
    menu->addSeparator();
    addItem(QStringLiteral("削除"), [card](WishCardEditor &editor) { editor.deleteWishCard(card); });
    return menu;
}
