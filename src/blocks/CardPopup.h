#pragma once

#include <QFrame>
#include <QPointer>
#include <QRect>
#include <QSize>

// A card's popover: one content widget in a framed popup under the card. It closes on
// Escape and on a click elsewhere, without a nested event loop, and deletes itself when
// closed.
class CardPopup : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kMargin = 8;

    // `margin` is the room between the frame and the content.
    explicit CardPopup(QWidget *parent, int margin = kMargin);

    // Puts `content` into the popup; `focus` (a part of it) takes the keyboard focus when
    // the popup is shown.
    void setContent(QWidget *content, QWidget *focus);
    // Shows the popup centred under `anchor` (global coordinates).
    void showAt(const QRect &anchor);
    // Sizes the popup to its content again and places it under the same anchor.
    void fitContent();

    // The popup's top-left for a popup of `size` under `anchor`: centred, above the anchor
    // when there is no room below, kept inside `available`.
    static QPoint placement(QSize size, const QRect &anchor, const QRect &available);

protected:
    // The frame's own edge: the style's panel edge barely shows against a dark note.
    void paintEvent(QPaintEvent *event) override;

private:
    QRect m_anchor;
    QPointer<QWidget> m_focus;
};
