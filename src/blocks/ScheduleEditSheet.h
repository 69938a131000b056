#pragma once

#include "blocks/CardSheetDialog.h"
#include "model/ScheduleModel.h"
#include "theme/ColorScheme.h"

#include <QDate>
#include <QList>
#include <QTime>
#include <QUuid>

class QDateEdit;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class QToolButton;
class QVBoxLayout;

// A schedule card as a whole: its day ("日付") and its rows ("予定"), each a time and a text
// with its own remove button, rows added after the last one an hour later. The sheet keeps
// the rows in the order shown; sorting them is the presenter's.
class ScheduleEditSheet : public CardSheetDialog
{
    Q_OBJECT
public:
    struct EditRow
    {
        QUuid id;
        QTime time;
        QString text;
    };

    // `now` stands in for a row time that does not read.
    ScheduleEditSheet(QDate day, const QList<ScheduleModel::Row> &rows, const QTime &now, ColorScheme scheme,
                      QWidget *parent = nullptr);

    // A new row's time: 09:00 without rows, else the last row's time one hour on, round
    // midnight when it must; whatever time the rows before it have.
    static QTime nextRowTime(const QList<EditRow> &rows);

    QDate day() const;
    // The rows in the order shown, times "HH:mm", texts on one line (a pasted line break
    // becomes a space); empty texts too.
    QList<ScheduleModel::Row> rows() const;
    const QList<EditRow> &editRows() const { return m_rows; }

    void addRow();
    void removeRow(const QUuid &id);

    QDateEdit *dayEdit() const { return m_day; }
    QPushButton *addRowButton() const { return m_add; }
    // The widgets of the row shown at `index`; null out of range.
    QTimeEdit *timeEdit(int index) const;
    QLineEdit *textField(int index) const;
    QToolButton *removeButton(int index) const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct RowWidgets
    {
        QWidget *line = nullptr;
        QTimeEdit *time = nullptr;
        QLineEdit *text = nullptr;
        QToolButton *remove = nullptr;
    };
    void rebuildRows();
    EditRow *row(const QUuid &id);

    ColorScheme m_scheme;
    QDateEdit *m_day = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QPushButton *m_add = nullptr;
    QList<EditRow> m_rows;
    QList<RowWidgets> m_rowWidgets;
};
