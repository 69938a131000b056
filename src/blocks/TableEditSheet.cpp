/*
 * Shows a TableEditModel as a grid of line fields, one per cell. The model holds the data. Each
 * field writes its text into it through its captured row and column. Add and remove buttons change
 * the model and then rebuild every field, keeping the focused cell where it can. Return moves down
 * a column and may grow the table. rows() reads the model and puts each cell on one line.
 */
#include "blocks/TableEditSheet.h"

#include "blocks/SheetStyle.h"
#include "model/LineText.h"
#include "theme/SystemColors.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Every cell field has this fixed size, so a wide table scrolls instead of shrinking its cells.
constexpr int kCellWidth = 130;
constexpr int kCellHeight = 30;

} // namespace

TableEditSheet::TableEditSheet(const QList<QStringList> &rows, ColorScheme scheme, QWidget *parent)
    : CardSheetDialog(QStringLiteral("テーブルを編集"), parent)
    , m_model(rows)
    , m_scheme(scheme)
{
    SheetStyle::openLargeSheet(*this, scheme);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(SheetStyle::kMargin, SheetStyle::kMargin, SheetStyle::kMargin, SheetStyle::kMargin);
    m_grid = new QWidget(page);
    m_grid->setObjectName(QStringLiteral("tableGrid"));
    // The grid's own top and left edge; each cell draws its right and bottom edge, so every
    // line between two cells is one line.
    m_grid->setStyleSheet(QStringLiteral("#tableGrid { border-top: 1px solid %1; border-left: 1px solid %1; }")
                              .arg(SystemColors::color(SemanticColor::separator, scheme).name()));
    m_gridLayout = new QGridLayout(m_grid);
    // Zero spacing lets each cell's right and bottom border meet the next cell directly.
    m_gridLayout->setSpacing(0);
    // The 1-pixel top and left margins leave room for the grid's own top and left border.
    m_gridLayout->setContentsMargins(1, 1, 0, 0);
    // The grid takes exactly the size of its cells, and the scroll area scrolls once that is
    // larger than the view.
    m_gridLayout->setSizeConstraint(QLayout::SetFixedSize);
    pageLayout->addWidget(m_grid, 0, Qt::AlignLeft | Qt::AlignTop);
    pageLayout->addStretch(1);
    scroll->setWidget(page);
    contentLayout()->addWidget(scroll, 1);
    // This divider sits between the scrolling grid and the button bar.
    contentLayout()->addWidget(SheetStyle::divider(scheme, this));

    auto *bar = new QHBoxLayout;
    bar->setSpacing(12);
    m_addRow = SheetStyle::iconButton(QStringLiteral("table.row.plus"), QStringLiteral("行を追加"), scheme, this);
    m_addColumn = SheetStyle::iconButton(QStringLiteral("table.column.plus"), QStringLiteral("列を追加"), scheme, this);
    m_removeRow =
        SheetStyle::iconButton(QStringLiteral("table.row.minus"), QStringLiteral("最後の行を削除"), scheme, this);
    m_removeColumn =
        SheetStyle::iconButton(QStringLiteral("table.column.minus"), QStringLiteral("最後の列を削除"), scheme, this);
    bar->addWidget(m_addRow);
    bar->addWidget(m_addColumn);
    bar->addStretch(1);
    bar->addWidget(m_removeRow);
    bar->addWidget(m_removeColumn);
    contentLayout()->addLayout(bar);

    // focusedCell() is read before rebuild, since rebuild deletes the fields it looks at.
    connect(m_addRow, &QToolButton::clicked, this, [this] {
        m_model.addRow();
        rebuild(focusedCell());
    });
    connect(m_addColumn, &QToolButton::clicked, this, [this] {
        m_model.addColumn();
        rebuild(focusedCell());
    });
    connect(m_removeRow, &QToolButton::clicked, this, [this] {
        m_model.removeRow();
        rebuild(focusedCell());
    });
    connect(m_removeColumn, &QToolButton::clicked, this, [this] {
        m_model.removeColumn();
        rebuild(focusedCell());
    });
    rebuild(std::nullopt);
}

QList<QStringList> TableEditSheet::rows() const
{
    // Works on a copy, so cleaning the cells leaves the model as typed.
    QList<QStringList> rows = m_model.rows();
    for (QStringList &row : rows)
        for (QString &cell : row)
            cell = LineText::singleLine(cell);
    return rows;
}

QLineEdit *TableEditSheet::cellField(int row, int column) const
{
    if (row < 0 || row >= m_fields.size() || column < 0 || column >= m_fields.at(row).size())
        return nullptr;
    return m_fields.at(row).at(column);
}

std::optional<TableEditModel::Cell> TableEditSheet::focusedCell() const
{
    // Scans every field; the first one with the focus wins.
    for (int r = 0; r < m_fields.size(); ++r)
        for (int c = 0; c < m_fields.at(r).size(); ++c)
            if (m_fields.at(r).at(c)->hasFocus())
                return TableEditModel::Cell{r, c};
    return std::nullopt;
}

void TableEditSheet::showEvent(QShowEvent *event)
{
    CardSheetDialog::showEvent(event);
    // focusCell clamps, so this is safe on any shape and selects the first cell's text.
    focusCell({0, 0});
}

void TableEditSheet::rebuild(std::optional<TableEditModel::Cell> focus)
{
    for (const QList<QLineEdit *> &row : std::as_const(m_fields))
        for (QLineEdit *field : row) {
            // The field may be the one whose Return is being handled: it goes later.
            m_gridLayout->removeWidget(field);
            field->hide();
            // The field lives until deleteLater runs. Cutting its connections keeps a late
            // textChanged or returnPressed from reaching the model with indices from the old
            // shape.
            field->disconnect(this);
            field->deleteLater();
        }
    m_fields.clear();

    const QString separator = SystemColors::color(SemanticColor::separator, m_scheme).name();
    const QString header = SystemColors::color(SemanticColor::secondaryFill, m_scheme).name();
    const QString text = SystemColors::color(SemanticColor::label, m_scheme).name();
    // Every row gets as many fields as the first row. In a shorter row, the extra fields show ""
    // and setCell ignores their edits.
    const int columns = m_model.columnCount();
    for (int r = 0; r < m_model.rowCount(); ++r) {
        QList<QLineEdit *> fields;
        for (int c = 0; c < columns; ++c) {
            auto *field = new QLineEdit(m_model.cell(r, c), m_grid);
            field->setFixedSize(kCellWidth, kCellHeight);
            field->setFont(SheetStyle::font(14, r == 0 ? QFont::DemiBold : QFont::Normal));
            field->setPlaceholderText(r == 0 ? QStringLiteral("見出し") : QString());
            // Header cells get the fill colour; body cells stay transparent on the page.
            field->setStyleSheet(QStringLiteral("QLineEdit { border: none; border-right: 1px solid %1;"
                                                " border-bottom: 1px solid %1; padding: 0 8px; background: %2;"
                                                " color: %3; }")
                                     .arg(separator, r == 0 ? header : QStringLiteral("transparent"), text));
            connect(field, &QLineEdit::textChanged, this,
                    [this, r, c](const QString &value) { m_model.setCell(r, c, value); });
            connect(field, &QLineEdit::returnPressed, this, [this, r, c] { advanceFrom({r, c}); });
            m_gridLayout->addWidget(field, r, c);
            // Shown now, not when the layout gets round to it, so it can take the focus.
            field->show();
            fields.append(field);
        }
        m_fields.append(fields);
    }
    // Set after every rebuild so the buttons follow the model's limits, for example row removal
    // off at two rows.
    m_removeRow->setEnabled(m_model.canRemoveRow());
    m_removeColumn->setEnabled(m_model.canRemoveColumn());
    if (focus)
        focusCell(*focus);
}

void TableEditSheet::focusCell(TableEditModel::Cell cell)
{
    // Clamped to the last field. {5, 3} on three rows of two cells focuses {2, 1}.
    const int row = std::min(cell.row, int(m_fields.size()) - 1);
    if (row < 0 || m_fields.at(row).isEmpty())
        return;
    const int column = std::min(cell.column, int(m_fields.at(row).size()) - 1);
    // std::max guards a negative column passed in.
    QLineEdit *field = m_fields.at(row).at(std::max(0, column));
    field->setFocus(Qt::OtherFocusReason);
    // Selecting all lets typing replace the cell's text.
    field->selectAll();
}

void TableEditSheet::advanceFrom(TableEditModel::Cell cell)
{
    const int before = m_model.rowCount();
    const TableEditModel::Cell next = m_model.advance(cell);
    // Fields are rebuilt only when advance added a row. Otherwise the existing field below just
    // takes the focus.
    if (m_model.rowCount() != before)
        rebuild(next);
    else
        focusCell(next);
}
