#pragma once

#include "cards/BlockCard.h"
#include "markdown/BlockKind.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <optional>

class BlockEditor;
class CardActions;
class QMenu;

// The context menus of image, code, table, toggle and task cards. Each builder returns a
// menu that the view shows without waiting on it; each item holds its card and, when
// chosen, acts on that very card if it is still in the text, and on nothing otherwise.
class CardMenus : public QObject
{
    Q_OBJECT
public:
    CardMenus(BlockEditor &blocks, CardActions &actions);

    // Takes the view's card context-menu callbacks.
    void install();
    static CardMenus *of(const BlockEditor &blocks);

    QMenu *imageContextMenu(const BlockCardPtr &image, const QRect &screenRect);
    QMenu *codeContextMenu(const BlockCardPtr &code);
    QMenu *tableContextMenu(const BlockCardPtr &table);
    QMenu *toggleContextMenu(const BlockCardPtr &toggle);
    QMenu *taskContextMenu(const BlockCardPtr &task);

    // Takes a picked image file in place of the image card's picture (the import installs
    // it); the menu's replace item stays disabled without it.
    std::function<void(const BlockCardPtr &image, const QString &path)> replaceImageFile;

    // The image and screen rectangle of the image menu last built; taken by its first action.
    struct PendingImageEdit
    {
        BlockCardPtr image;
        QRect screenRect;
    };
    const std::optional<PendingImageEdit> &pendingImageEdit() const { return m_pendingImageEdit; }

private:
    // The image's new size or alignment, as one step without a name.
    void replaceImage(const BlockCardPtr &image, double widthRatio, ImageAlignment alignment);
    std::optional<PendingImageEdit> takePendingImage();
    // Commits the card's open inline session, then answers the card now at its place (the
    // session's commit replaces it), so a sheet opened next shows what was just typed.
    BlockCardPtr afterInlineCommit(const BlockCardPtr &card, const std::function<void()> &endSession);

    QPointer<BlockEditor> m_blocks;
    QPointer<CardActions> m_actions;
    std::optional<PendingImageEdit> m_pendingImageEdit;
};
