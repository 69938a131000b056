/*
 * Edits one table cell through a one-line field laid over that cell, and supplies the geometry for
 * hit-testing, placing the field and moving between cells. begin checks the cell, takes a snapshot
 * of its text, builds the field and starts it. finish hands back the typed text together with the
 * original value and the card's position, so the owner can commit. cellAt, nextCell and cellFrame
 * are static: they derive cells from the model and the card rectangle, using equal-width columns
 * from the first row and rows of TableAttachment::kRowHeight.
 */
#include "blocks/InlineTableCellEditSession.h"

#include "blocks/BlockEditor.h"
#include "blocks/InlineOverlay.h"
#include "cards/CardText.h"
#include "cards/TableCodeCards.h"
#include "editor/NoteTextView.h"
#include "model/LineText.h"
#include "theme/SystemColors.h"

#include <QLineEdit>

#include <algorithm>
#include <cmath>

namespace {

int columnCount(const TableModel &table)
{
    // Never less than 1, so callers can divide by it and clamp to columns - 1, even for an empty
    // table.
    return table.rows.isEmpty() ? 1 : std::max<int>(int(table.rows.first().size()), 1);
}

} // namespace

std::unique_ptr<InlineTableCellEditSession> InlineTableCellEditSession::begin(BlockEditor &blocks, const BlockCardPtr &card,
                                                                              Cell cell)
{
    const auto *table = dynamic_cast<TableAttachment *>(card.get());
    if (!table || !canOpen(blocks))
        return nullptr;
    const TableModel &model = table->table();
    // The column is checked against that row's own size; the constructor indexes the cell without
    // checks, so these checks must come first.
    if (cell.row < 0 || cell.column < 0 || cell.row >= model.rows.size() || cell.column >= model.rows[cell.row].size())
        return nullptr;
    auto session = std::make_unique<InlineTableCellEditSession>(blocks, card, cell);
    // A card outside the text gives null before any field is created.
    if (!session->cardViewRect())
        return nullptr;
    const ColorScheme scheme = blocks.coordinator()->inputs().theme.colorScheme();
    // Row 0 is drawn semi-bold, so its field uses the same weight.
    session->m_field = InlineOverlay::field(session->m_originalValue,
                                            CardText::font(14, cell.row == 0 ? QFont::DemiBold : QFont::Normal),
                                            SystemColors::color(SemanticColor::label, scheme),
                                            SystemColors::color(SemanticColor::textBackground, scheme));
    // The typed text stands where the cell draws its text (7 in from the column's edge).
    session->m_field->setTextMargins(3, 0, 3, 0);
    session->start(session->m_field);
    // The whole cell text is selected so that typing replaces it.
    session->m_field->selectAll();
    return session;
}

InlineTableCellEditSession::InlineTableCellEditSession(BlockEditor &blocks, const BlockCardPtr &card, Cell cell)
    : InlineEditSession(blocks, card)
    , m_cell(cell)
    , m_originalValue(static_cast<TableAttachment &>(*card).table().rows[cell.row][cell.column])
{
}

TableAttachment &InlineTableCellEditSession::table() const
{
    return static_cast<TableAttachment &>(*card());
}

InlineTableCellEditSession::Cell InlineTableCellEditSession::cellAt(const TableModel &table, const QRectF &card,
                                                                    QPointF point)
{
    const int columns = columnCount(table);
    const int rows = int(table.rows.size());
    const qreal width = card.width() / columns;
    // For example, a card at left 0 that is 300 wide with 3 columns gives a width of 100: x 250 is
    // column 2, and x -5 floors to -1 and is clamped to 0. Rows are clamped the same way, and an
    // empty table gives row 0.
    int column = width > 0 ? int(std::floor((point.x() - card.left()) / width)) : 0;
    int row = int(std::floor((point.y() - card.top()) / TableAttachment::kRowHeight));
    column = std::min(std::max(column, 0), columns - 1);
    row = std::min(std::max(row, 0), std::max(rows - 1, 0));
    return {row, column};
}

std::optional<InlineTableCellEditSession::Cell> InlineTableCellEditSession::nextCell(const TableModel &table, Cell cell,
                                                                                    bool forward)
{
    const int columns = columnCount(table);
    const int rows = int(table.rows.size());
    if (forward) {
        // Forward moves right, then wraps to column 0 of the next row. In a 2×3 table, (0,2) goes
        // to (1,0) and (1,2) gives none; going back, (1,0) goes to (0,2).
        if (cell.column + 1 < columns)
            return Cell{cell.row, cell.column + 1};
        if (cell.row + 1 < rows)
            return Cell{cell.row + 1, 0};
        return std::nullopt;
    }
    if (cell.column - 1 >= 0)
        return Cell{cell.row, cell.column - 1};
    if (cell.row - 1 >= 0)
        return Cell{cell.row - 1, columns - 1};
    return std::nullopt;
}

QRectF InlineTableCellEditSession::cellFrame(const TableModel &table, const QRectF &card, Cell cell)
{
    // An empty first row counts as one column, so the width is never a division by zero.
    const int header = table.rows.isEmpty() ? 0 : int(table.rows.first().size());
    const qreal width = card.width() / (header == 0 ? 1 : header);
    const QRectF rect(card.left() + width * cell.column, card.top() + TableAttachment::kRowHeight * cell.row, width,
                      TableAttachment::kRowHeight);
    // For example, a card at 0,0 that is 300 wide with 3 columns puts cell (1,2) at x 200 and y
    // kRowHeight, 100 wide, then insets it by 1.5 on every side.
    return rect.adjusted(1.5, 1.5, -1.5, -1.5);
}

QString InlineTableCellEditSession::cellText(QStringView typed)
{
    // Collapses the input to one line, then swaps every '|' for the character 0xFF5C.
    return LineText::singleLine(typed).replace(u'|', QChar(0xFF5C));
}

QRectF InlineTableCellEditSession::frameOver(const QRectF &card) const
{
    // The frame is computed from the table currently on the card each time the editor is placed.
    return cellFrame(table().table(), card, m_cell);
}

std::optional<InlineTableCellEditSession::Result> InlineTableCellEditSession::finish()
{
    if (m_finished)
        return std::nullopt;
    // The text is read before closeEditor takes the field away.
    const QString entered = m_field ? m_field->text() : QString();
    closeEditor();
    Result result{card(), m_cell, m_originalValue, entered, std::nullopt};
    // The position is recorded before any commit, so the owner can find the replacing card at it
    // and open the next cell there.
    if (blocks())
        result.locationBeforeCommit = blocks()->positionOfCard(card().get());
    return result;
}
