#pragma once

#include "cards/BlockCard.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>

class BlockEditor;
class QMenu;

// What clicks and the context menu of wish cards do: the star switches the wish between
// open and achieved ("実現済にする" / "未実現に戻す"), the rest opens the title's inline editor;
// the menu edits in place, switches, or deletes the wish's line ("したい・欲しいを削除"). A child
// of the block editor, installed with it.
//
// Every action finds its card by identity when it runs; a card that is no longer in the
// text is left alone.
class WishCardEditor : public QObject
{
    Q_OBJECT
public:
    explicit WishCardEditor(BlockEditor &blocks);

    // Takes the view's wish click and context-menu callbacks.
    void install();
    static WishCardEditor *of(const BlockEditor &blocks);

    // Whether a click lands on the star: up to 44 in from the card's left edge, the edge
    // included (point and card in the same coordinates).
    static bool isStarClick(QPointF point, const QRectF &card);

    void handleWishClick(const BlockCardPtr &card, QPointF point, const QRectF &cardRect);
    // Switches between open and achieved; each switch is one undo step.
    void toggleWishAchieved(const BlockCardPtr &card);
    // Removes the wish's whole line; an open title edit of this wish is dropped first, not
    // written.
    void deleteWishCard(const BlockCardPtr &card);
    QMenu *wishContextMenu(const BlockCardPtr &card);

private:
    QPointer<BlockEditor> m_blocks;
};
