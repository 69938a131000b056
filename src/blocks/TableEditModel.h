#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The table sheet's grid as plain data: rows of cells, row 0 the header. Rows and columns
// are added and removed only at the end; the header row and one body row always stay.
class TableEditModel
{
public:
    struct Cell
    {
        int row = 0;
        int column = 0;
        bool operator==(const Cell &) const = default;
    };

    explicit TableEditModel(QList<QStringList> rows = {});

    const QList<QStringList> &rows() const { return m_rows; }
    int rowCount() const { return int(m_rows.size()); }
    // The first row's cell count; 0 without rows.
    int columnCount() const;

    // "" outside the rows or outside the cell's row.
    QString cell(int row, int column) const;
    // Ignored outside the rows or outside the cell's row.
    void setCell(int row, int column, const QString &text);

    // A row of empty cells as wide as the first row, at least one cell.
    void addRow();
    // An empty cell at the end of every row; nothing without rows.
    void addColumn();
    // Only with three rows or more: the last row.
    void removeRow();
    // Only with a first row of two cells or more: the last cell of every non-empty row.
    void removeColumn();
    bool canRemoveRow() const;
    bool canRemoveColumn() const;

    // Return in a cell: the cell below, with a new row first when `from` is in the last row.
    Cell advance(Cell from);

private:
    QList<QStringList> m_rows;
};
