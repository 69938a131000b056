/*
 * Implements the slash menu's floating panel as a frameless tool-tip window that never takes
 * focus. The static rowRects() and dividerLine() supply all geometry; paintEvent() and rowAt()
 * both use it, so what is drawn and what is hit agree. The model's changed() signal schedules a
 * repaint. Hovering writes the selection back into the model, and a left press and release on the
 * same row passes that row's kind to the model's select(). Each resize resets the window mask to
 * the rounded outline.
 */
#include "editor/SlashMenuView.h"

#include "editor/SlashMenuModel.h"
#include "editor/SlashMenuRow.h"
#include "theme/NoteStyle.h"
#include "theme/SystemColors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <cmath>
#include <utility>

namespace {

QPainterPath panelShape(const QRectF &rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, SlashMenuView::kCornerRadius, SlashMenuView::kCornerRadius);
    return path;
}

} // namespace

SlashMenuView::SlashMenuView(SlashMenuModel &model, QWidget *parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    , m_model(&model)
{
    // Together with WindowDoesNotAcceptFocus, this lets the panel appear without deactivating the
    // editor's window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    // qOverload picks the no-argument form of update().
    connect(&model, &SlashMenuModel::changed, this, qOverload<>(&QWidget::update));
}

// Rows sit kPadding in from both sides. Example with width 260 and a leading tear-line: row 0
// starts at y 6, row 1 at 6 + 28 + 2 + 9 = 45, and row 2 at 75.
QList<QRectF> SlashMenuView::rowRects(const QList<InsertBlock> &items, qreal width)
{
    QList<QRectF> rects;
    rects.reserve(items.size());
    const bool divider = SlashMenuModel::hasDivider(items);
    qreal y = kPadding;
    for (qsizetype i = 0; i < items.size(); ++i) {
        rects.append(QRectF(kPadding, y, width - 2 * kPadding, SlashMenuRow::kHeight));
        y += SlashMenuRow::kHeight + kRowSpacing;
        if (i == 0 && divider)
            y += kSeparatorHeight;
    }
    return rects;
}

std::optional<QLineF> SlashMenuView::dividerLine(const QList<InsertBlock> &items, qreal width)
{
    if (!SlashMenuModel::hasDivider(items))
        return std::nullopt;
    // With the rows above: (34 + 45) / 2 = 39.5, which is floored to 39 and then shifted by 0.5 to
    // 39.5, so a 1 px pen covers exactly one pixel row.
    const QList<QRectF> rows = rowRects(items, width);
    // Half-way between the tear-line row and the next, on a pixel centre.
    const qreal y = std::floor((rows.at(0).bottom() + rows.at(1).top()) / 2) + 0.5;
    return QLineF(kPadding + kDividerInset, y, width - kPadding - kDividerInset, y);
}

int SlashMenuView::rowAt(const QPointF &point) const
{
    // m_model is a QPointer and reads as null once the model is destroyed.
    if (!m_model)
        return -1;
    // The padding, the gaps between rows and the divider band hit no row and give -1.
    const QList<QRectF> rows = rowRects(m_model->items(), width());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i).contains(point))
            return int(i);
    }
    return -1;
}

void SlashMenuView::paintEvent(QPaintEvent *)
{
    if (!m_model)
        return;
    const ColorScheme scheme = m_model->scheme();
    QPainter painter(this);
    // Every pixel the window's mask lets through is opaque: where no compositor runs, a
    // partly transparent pixel shows black, and the rounded outline's soft edge lies just
    // inside the mask. The mask cuts the corners.
    painter.fillRect(rect(), SystemColors::color(SemanticColor::windowBackground, scheme));
    painter.setRenderHint(QPainter::Antialiasing);
    // The frame is inset by half a pixel so the 1 px outline falls on pixel centres.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = panelShape(frame);
    painter.setPen(QPen(SystemColors::color(SemanticColor::separator, scheme), 1));
    painter.drawPath(shape);

    const QList<InsertBlock> &items = m_model->items();
    if (const std::optional<QLineF> line = dividerLine(items, width())) {
        painter.setPen(QPen(SystemColors::color(SemanticColor::separator, scheme), 1));
        painter.drawLine(*line);
    }
    const QFont titleFont = NoteStyle(scheme).textFont(SlashMenuRow::kTitleSize, QFont::Medium);
    const QList<QRectF> rows = rowRects(items, width());
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Each row is rebuilt on every paint from the model's current selection, accent and
        // scheme.
        const SlashMenuRow row{items.at(i), i == m_model->selectedIndex(), m_model->accent(), scheme};
        row.paint(painter, rows.at(i), titleFont);
    }
}

void SlashMenuView::resizeEvent(QResizeEvent *event)
{
    // toPolygon() rounds the outline to integer points, so the mask's corners are stepped while
    // the painted outline is smooth.
    QWidget::resizeEvent(event);
    // Without a compositor the corners outside the rounded panel would show black: the
    // window takes the panel's shape.
    setMask(QRegion(panelShape(QRectF(rect())).toFillPolygon().toPolygon()));
}

void SlashMenuView::hover(const QPointF &point)
{
    const int row = rowAt(point);
    // Only rows change the selection; moving over padding or the divider keeps the last hovered
    // row selected.
    if (row >= 0 && m_model)
        m_model->setSelectedIndex(row);
}

void SlashMenuView::mouseMoveEvent(QMouseEvent *event)
{
    hover(event->position());
}

void SlashMenuView::mousePressEvent(QMouseEvent *event)
{
    // Only a left press arms a row. Any other button clears it, so its release chooses nothing.
    m_pressedRow = event->button() == Qt::LeftButton ? rowAt(event->position()) : -1;
    event->accept();
}

void SlashMenuView::mouseReleaseEvent(QMouseEvent *event)
{
    // The armed row is cleared in every case. Pressing on one row and releasing over another
    // chooses nothing.
    const int pressed = std::exchange(m_pressedRow, -1);
    event->accept();
    if (event->button() != Qt::LeftButton || pressed < 0 || rowAt(event->position()) != pressed || !m_model)
        return;
    // The model may be told to close the menu, which deletes this panel later, not now.
    m_model->select(m_model->items().at(pressed));
}
