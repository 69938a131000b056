#pragma once

#include "model/InsertBlock.h"

#include <QLineF>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

class SlashMenuModel;

// The slash menu's floating panel: one painted widget that shows the model's rows, moves
// the selection with the pointer and chooses a row on a click. It is a top-level window
// that never takes the keyboard focus and never grabs the keyboard, so the note keeps
// every key while it is up; its window-system parent is the editor's window.
//
// Look: a rounded panel (radius 10) on the theme's window colour, with a hairline edge;
// 6 px of padding; rows 28 px high, 2 px apart; a leading tear-line row stands apart
// above a divider inset 4 px.
class SlashMenuView : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal kPadding = 6;
    static constexpr qreal kRowSpacing = 2;
    static constexpr qreal kCornerRadius = 10;
    static constexpr qreal kDividerInset = 4;
    // The divider's band between the tear-line row and the next, with its spacing.
    static constexpr qreal kSeparatorHeight = 9;

    SlashMenuView(SlashMenuModel &model, QWidget *parent);

    SlashMenuModel &model() const { return *m_model; }

    // The rows of a list in a panel `width` wide, in the panel's coordinates.
    static QList<QRectF> rowRects(const QList<InsertBlock> &items, qreal width);
    // The divider below a leading tear-line row; none when the list has no divider.
    static std::optional<QLineF> dividerLine(const QList<InsertBlock> &items, qreal width);
    // The row under `point`; -1 for none.
    int rowAt(const QPointF &point) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void hover(const QPointF &point);

    QPointer<SlashMenuModel> m_model;
    int m_pressedRow = -1;
};
