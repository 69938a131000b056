#pragma once

#include "cards/BlockCard.h"
#include "cards/DocumentAdapter.h"
#include "editor/NotePaintPlan.h"
#include "theme/ColorScheme.h"

#include <QColor>
#include <QMenu>
#include <QRect>
#include <QTextCharFormat>
#include <QTextEdit>
#include <QUrl>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QMimeData;

// The note's text view. Besides the standard editing it paints the list-run backgrounds
// and the journal time gutter, hands clicks and context menus on cards to the host's
// callbacks, flips to-do boxes, previews image files, keeps the paragraph's look while an
// input method composes, and owns its clipboard and drag-and-drop: a selection with cards
// leaves as Markdown (copy, cut and drag alike), only plain text comes in, and a drag within
// the view moves the styled text and its cards themselves. It holds no document logic.
//
// Coordinates: "document" points are viewport points plus the scroll offsets; "screen"
// rectangles are global, y downwards.
//
// Callbacks left unset behave as stated per callback: a typed click callback that is not
// set still takes the click (the caret does not move), a menu callback that is not set
// gives the standard menu. A menu returned by a callback belongs to the view from then on
// and is deleted after it closes.
class NoteTextView : public QTextEdit
{
    Q_OBJECT
public:
    explicit NoteTextView(QWidget *parent = nullptr);

    // A to-do box was clicked; the paragraph's start.
    std::function<void(int paragraphStart)> onToggleTodo;
    // A click on a card no typed callback below takes (file, code): the card, its
    // character's position and its screen rectangle; answers whether it was handled.
    std::function<bool(const BlockCardPtr &card, int position, const QRect &screenRect)> onClickAttachment;
    std::function<QMenu *(const BlockCardPtr &card, int position, const QRect &screenRect)> onImageContextMenu;
    // A click in a tear-line card's date zone (the zone on screen) or elsewhere on it (the
    // card on screen).
    std::function<void(const BlockCardPtr &card, int position, const QRect &screenRect)> onTearLineDateClick;
    std::function<void(const BlockCardPtr &card, int position, const QRect &screenRect)> onTearLineTagsClick;
    std::function<QMenu *(const BlockCardPtr &card)> onCodeContextMenu;
    // Points and card rectangles below are in document coordinates.
    std::function<void(const BlockCardPtr &card, QPointF point)> onTableCellClick;
    std::function<QMenu *(const BlockCardPtr &card)> onTableContextMenu;
    std::function<void(const BlockCardPtr &card, QPointF point, QRectF cardRect)> onToggleClick;
    std::function<void(const BlockCardPtr &card, QPointF point, QRectF cardRect, QRect screenRect)> onTaskClick;
    std::function<void(const BlockCardPtr &card, QPointF point, QRectF cardRect)> onWishClick;
    std::function<QMenu *(const BlockCardPtr &card)> onWishContextMenu;
    std::function<void(const BlockCardPtr &card, QPointF point, QRectF cardRect, QRect screenRect)> onScheduleClick;
    std::function<QMenu *(const BlockCardPtr &card)> onScheduleContextMenu;
    std::function<QMenu *(const BlockCardPtr &card)> onToggleContextMenu;
    std::function<QMenu *(const BlockCardPtr &card)> onTaskContextMenu;
    // Paste hook: the pasted data; answers whether the host imported it (files, images,
    // Markdown).
    std::function<bool(const QMimeData *mime)> onPaste;
    // Drop hook, asked first for every drag from outside this view: the dragged data and
    // the drop position; answers whether it was imported.
    std::function<bool(const QMimeData *mime, int position)> onDropPasteboard;
    // Text pasted or dropped as text is about to land at `cursor` on a card's row: moves the
    // cursor onto a line of its own after the card, inside the edit step the text joins.
    std::function<void(QTextCursor &cursor)> onTextOnCardRow;

    // Undo and redo of the editor that owns the view, so that an undo chosen from a menu
    // follows the same rules as the keys. When unset, or when called again from inside the
    // hook (the editor steps the document through this view), the standard ones run.
    std::function<void()> undoHandler;
    std::function<void()> redoHandler;

    // Makes the card that replaces a second occurrence of one card after a drop; the
    // document's own card maker belongs here (the application's card kinds when unset).
    DocumentAdapter::CardMaker cardMaker;

    // The file last shown in the preview window and the screen rectangle it was asked from.
    const QUrl &previewURL() const { return m_previewURL; }
    const QRect &previewSourceRect() const { return m_previewSourceRect; }

    bool showsGutter() const { return m_showsGutter; }
    void setShowsGutter(bool shows);
    // Painted after the list backgrounds and before the text, in viewport coordinates: the
    // search highlight, which must show inside lists too. Empty paints nothing.
    void setUnderlay(std::function<void(QPainter &)> underlay);
    QColor gutterColor() const { return m_gutterColor; }
    void setGutterColor(const QColor &color);
    QColor listRunColor() const { return m_listRunColor; }
    // The gutter, list-run and stand-in colours of the light or dark appearance.
    void setAppearance(ColorScheme scheme);

    // The typing format captured when the running composition began; none otherwise.
    const std::optional<QTextCharFormat> &compositionFormat() const { return m_compositionFormat; }
    bool isComposing() const { return m_composing; }
    // True while the view handles an input method event that carries no text (a preedit
    // shown, updated or taken away): the document's change reports then change no text.
    bool isUpdatingPreeditOnly() const { return m_updatingPreeditOnly; }
    // The caret's rectangle as drawn, for the input method's candidate list.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // Shows a local regular file in the shared preview window, titled with the name the
    // note shows for it, over this view's window near `sourceRect`; anything else is ignored.
    void openImagePreview(const QUrl &url, const QRect &sourceRect, const QString &title = QString());

    // A card under a document point, with its rectangles.
    struct CardHit
    {
        BlockCardPtr card;
        int position = -1;
        QRectF rect;     // document coordinates
        QRect screenRect;
    };
    // The card whose drawn rectangle holds `documentPoint`; none beside a card.
    std::optional<CardHit> attachmentHitTest(QPointF documentPoint);
    // The to-do box click at a document point: calls onToggleTodo and answers true when the
    // point names a box glyph or the tab after it.
    bool toggleTodoIfGlyphClicked(QPointF documentPoint);
    // The card click dispatch at a document point; answers whether the click was taken.
    bool handleAttachmentClick(QPointF documentPoint);
    // The callback's context menu for a document point; null where the standard menu
    // belongs. The caller owns the menu.
    QMenu *menuForPoint(QPointF documentPoint);
    // The menu a context-menu request at a viewport point shows: the callback's or the
    // standard one. The caller owns it.
    QMenu *contextMenuAt(QPoint viewportPoint);

    // The insertion position under a viewport point.
    int dropCharacterIndex(QPointF viewportPoint) const;
    static bool canImport(const QMimeData *mime);

    QPointF documentPoint(QPointF viewportPoint) const;
    QRect screenRect(const QRectF &documentRect) const;

    // The data a copy, a cut or a drag of the selection gives: Markdown alone when the
    // selection holds a card, else the text and its HTML; it always carries the selection
    // for a move within this view.
    QMimeData *createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

signals:
    // An input method's composition began (its first preedit) or ended (commit or cancel).
    void compositionChanged(bool composing);

public slots:
    // Shadow QTextEdit's slots of the same name: a call through this class or by name (a
    // menu's dispatch to the focus widget) reaches these first.
    void undo();
    void redo();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    // Tells the input method where the view is in its window and that the caret moved.
    void followInputItem();
    bool handlePress(QMouseEvent *event);
    void insertPlainText(QTextCursor &cursor, const QString &text);
    bool dropOwnFragment(QDropEvent *event);
    // Before text goes in at `cursor` (no selection left), inside its edit step: off a
    // card's row, so a block never holds text beside a card. True when it moved.
    bool leaveCardRow(QTextCursor &cursor);
    // The shown blocks' text in the appearance shown now (ThemeRecolor), as extra selections.
    void recolorShownBlocks();

    QUrl m_previewURL;
    QRect m_previewSourceRect;
    bool m_showsGutter = false;
    QColor m_gutterColor;
    QColor m_listRunColor;
    std::function<void(QPainter &)> m_underlay;
    // Where the last paint found its first block; the next paint starts from there.
    NotePaintPlan::BlockHint m_paintHint;
    QColor m_standInColor;
    std::optional<QTextCharFormat> m_compositionFormat;
    bool m_composing = false;
    bool m_updatingPreeditOnly = false;
    bool m_inDrop = false;
    bool m_pressTaken = false;
    bool m_inUndoHook = false;
    // Set once the appearance changed: the document may hold the other one's colours.
    ColorScheme m_scheme = ColorScheme::light;
    bool m_recolors = false;
    // The overrides set last: start, end, colours.
    std::vector<std::array<quint64, 4>> m_recolored;
};
