#pragma once

#include "blocks/InlineEditSession.h"

#include <QPointF>
#include <QString>

#include <memory>
#include <optional>

class QLineEdit;
class TableAttachment;
struct TableModel;

// One table cell edited in place: a one-line field over the cell. Tab and Shift+Tab commit
// and walk on to the next or the previous cell (the owner opens it on the card the commit
// put in place); Return and a click elsewhere only commit ("テーブルを編集").
class InlineTableCellEditSession : public InlineEditSession
{
    Q_OBJECT
public:
    struct Cell
    {
        int row = 0;
        int column = 0;
        bool operator==(const Cell &) const = default;
    };
    struct Result
    {
        BlockCardPtr card;
        Cell cell;
        QString originalValue;
        QString newValue;
        // Where the card stood when the session finished; none when it had left the text.
        std::optional<int> locationBeforeCommit;
    };

    static std::unique_ptr<InlineTableCellEditSession> begin(BlockEditor &blocks, const BlockCardPtr &card, Cell cell);

    // The cell under a point of a card rectangle: below the last row the last row, right
    // of the last column the last column.
    static Cell cellAt(const TableModel &table, const QRectF &card, QPointF point);
    // The cell Tab (forward) or Shift+Tab opens after `cell`; none after the last cell and
    // before the first.
    static std::optional<Cell> nextCell(const TableModel &table, Cell cell, bool forward);
    // The field's frame: the cell's column at the row pitch, inset by 1.5.
    static QRectF cellFrame(const TableModel &table, const QRectF &card, Cell cell);
    // What a cell keeps of typed text: one line, and "|" (which would split the cell when
    // the note is read again) as the full-width "｜".
    static QString cellText(QStringView typed);

    // Takes the field away; the result once, none after that.
    std::optional<Result> finish();
    QLineEdit *field() const { return m_field; }
    Cell cell() const { return m_cell; }

    InlineTableCellEditSession(BlockEditor &blocks, const BlockCardPtr &card, Cell cell);

protected:
    QRectF frameOver(const QRectF &card) const override;
    bool isField() const override { return true; }

private:
    TableAttachment &table() const;

    Cell m_cell;
    QString m_originalValue;
    QLineEdit *m_field = nullptr;
};
