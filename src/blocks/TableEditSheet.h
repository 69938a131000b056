#pragma once

#include "blocks/CardSheetDialog.h"
#include "blocks/TableEditModel.h"
#include "theme/ColorScheme.h"

#include <QList>
#include <QStringList>

class QGridLayout;
class QLineEdit;
class QToolButton;
class QWidget;

// The table card as a whole: one field per cell in a grid, row 0 the header ("見出し" as
// placeholder), rows and columns added or removed at the end. Return moves down the column
// and appends a row below the last. The first cell has the focus when the sheet shows.
class TableEditSheet : public CardSheetDialog
{
    Q_OBJECT
public:
    TableEditSheet(const QList<QStringList> &rows, ColorScheme scheme, QWidget *parent = nullptr);

    // The rows as shown, each cell on one line (a pasted line break becomes a space).
    QList<QStringList> rows() const;
    const TableEditModel &model() const { return m_model; }

    QLineEdit *cellField(int row, int column) const;
    // The cell whose field has the focus; none while the focus is elsewhere.
    std::optional<TableEditModel::Cell> focusedCell() const;

    QToolButton *addRowButton() const { return m_addRow; }
    QToolButton *addColumnButton() const { return m_addColumn; }
    QToolButton *removeRowButton() const { return m_removeRow; }
    QToolButton *removeColumnButton() const { return m_removeColumn; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Builds the grid again after a change of its shape; the focus goes to `focus`.
    void rebuild(std::optional<TableEditModel::Cell> focus);
    void focusCell(TableEditModel::Cell cell);
    void advanceFrom(TableEditModel::Cell cell);

    TableEditModel m_model;
    ColorScheme m_scheme;
    QWidget *m_grid = nullptr;
    QGridLayout *m_gridLayout = nullptr;
    QList<QList<QLineEdit *>> m_fields;
    QToolButton *m_addRow = nullptr;
    QToolButton *m_addColumn = nullptr;
    QToolButton *m_removeRow = nullptr;
    QToolButton *m_removeColumn = nullptr;
};
