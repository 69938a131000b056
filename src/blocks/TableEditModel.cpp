/*
 * Keeps the table sheet's cells as a list of string rows and checks every index before reading or
 * writing. The column count is read from the first row. Adding and removing work only at the end.
 * The remove checks keep the header row plus one body row, and at least one column.
 */
#include "blocks/TableEditModel.h"

#include <algorithm>

TableEditModel::TableEditModel(QList<QStringList> rows)
    : m_rows(std::move(rows))
{
}

int TableEditModel::columnCount() const
{
    // A model built with rows of different lengths still reports the first row's length.
    return m_rows.isEmpty() ? 0 : int(m_rows.first().size());
}

QString TableEditModel::cell(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= m_rows.at(row).size())
        return QString();
    return m_rows.at(row).at(column);
}

void TableEditModel::setCell(int row, int column, const QString &text)
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= m_rows.at(row).size())
        return;
    m_rows[row][column] = text;
}

void TableEditModel::addRow()
{
    QStringList row;
    // std::max(1, …) gives an empty model a one-cell row rather than an empty one.
    for (int i = 0; i < std::max(1, columnCount()); ++i)
        row.append(QString());
    m_rows.append(row);
}

void TableEditModel::addColumn()
{
    for (QStringList &row : m_rows)
        row.append(QString());
}

bool TableEditModel::canRemoveRow() const
{
    // Three rows means the header and two body rows, so removing the last row still leaves one
    // body row.
    return rowCount() >= 3;
}

bool TableEditModel::canRemoveColumn() const
{
    return columnCount() >= 2;
}

void TableEditModel::removeRow()
{
    if (canRemoveRow())
        m_rows.removeLast();
}

void TableEditModel::removeColumn()
{
    if (!canRemoveColumn())
        return;
    for (QStringList &row : m_rows)
        if (!row.isEmpty())
            row.removeLast();
}

TableEditModel::Cell TableEditModel::advance(Cell from)
{
    // With 2 rows and `from` {1, 0}, a row is added and {2, 0} comes back. The column is passed
    // through unchecked.
    if (from.row + 1 >= rowCount())
        addRow();
    return {from.row + 1, from.column};
}
