/*
 * Turns a schedule's model rows into editable rows and back. The constructor copies each row into
 * an EditRow with a fresh id and builds the widgets. Every add or remove changes m_rows first and
 * then rebuilds all row widgets from it, so widget order always matches m_rows by index. Typing
 * flows back through per-row lambdas that find their EditRow by id. rows() turns the list into
 * model rows again.
 */
#include "blocks/ScheduleEditSheet.h"

#include "blocks/AsciiInput.h"
#include "blocks/JapaneseCalendar.h"
#include "blocks/SheetStyle.h"
#include "model/LineText.h"
#include "theme/SymbolIcon.h"
#include "theme/SystemColors.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Used both to parse incoming times and to format them back out, so a time read as "08:30" is
// written as "08:30".
const QString kTimeFormat = QStringLiteral("HH:mm");

} // namespace

// The dialog title and sizes are fixed here; `scheme` is kept so rebuildRows can colour rows added
// later.
ScheduleEditSheet::ScheduleEditSheet(QDate day, const QList<ScheduleModel::Row> &rows, const QTime &now,
                                     ColorScheme scheme, QWidget *parent)
    : CardSheetDialog(QStringLiteral("スケジュール表を編集"), parent)
    , m_scheme(scheme)
{
    setMinimumSize(440, 360);
    resize(480, 420);
    for (const ScheduleModel::Row &source : rows) {
        // A time that does not parse with this format, such as an empty one, gives an invalid
        // QTime and falls back to `now`.
        const QTime time = QTime::fromString(source.time, kTimeFormat);
        // The id, not the index, names a row for its widgets' lambdas, because removing a row
        // shifts the indices of those after it.
        m_rows.append({QUuid::createUuid(), time.isValid() ? time : now, source.text});
    }

    contentLayout()->addWidget(SheetStyle::divider(scheme, this));
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // No parent here; setWidget on the scroll area below takes it over.
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 10, 0, 0);
    pageLayout->setSpacing(8);

    auto *form = new QFormLayout;
    m_day = new QDateEdit(day, page);
    m_day->setCalendarPopup(true);
    JapaneseCalendar::dress(*m_day->calendarWidget());
    m_day->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    form->addRow(QStringLiteral("日付"), m_day);
    pageLayout->addLayout(form);

    auto *section = new QLabel(QStringLiteral("予定"), page);
    section->setFont(SheetStyle::font(12, QFont::DemiBold));
    QPalette palette = section->palette();
    palette.setColor(QPalette::WindowText, SystemColors::color(SemanticColor::secondaryLabel, scheme));
    section->setPalette(palette);
    pageLayout->addSpacing(6);
    pageLayout->addWidget(section);

    // Row lines go into this layout so rebuildRows can empty and refill it without touching the
    // day field or the add button.
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setSpacing(6);
    pageLayout->addLayout(m_rowsLayout);

    // The icon is rendered at the sheet's device pixel ratio at construction time.
    m_add = new QPushButton(SymbolIcon::icon(u"plus", 14, SystemColors::color(SemanticColor::label, scheme),
                                             devicePixelRatioF()),
                            QStringLiteral("行を追加"), page);
    // A default button would take a plain Return; the sheet must not act on it.
    m_add->setAutoDefault(false);
    m_add->setDefault(false);
    pageLayout->addWidget(m_add, 0, Qt::AlignLeft);
    pageLayout->addStretch(1);
    scroll->setWidget(page);
    contentLayout()->addWidget(scroll, 1);

    // Connected after the layout exists, and rebuildRows runs last because it needs m_rowsLayout
    // and m_scheme.
    connect(m_add, &QPushButton::clicked, this, &ScheduleEditSheet::addRow);
    rebuildRows();
}

// Only the last row counts. With rows at 10:00 then 08:00 the new row gets 09:00, and a last row
// at 23:30 gives 00:30.
QTime ScheduleEditSheet::nextRowTime(const QList<EditRow> &rows)
{
    if (rows.isEmpty())
        return QTime(9, 0);
    // addSecs goes round midnight.
    return rows.last().time.addSecs(3600);
}

QDate ScheduleEditSheet::day() const
{
    return m_day->date();
}

// Times are formatted again, so a row that fell back to `now` comes out as that time, for example
// "14:05".
QList<ScheduleModel::Row> ScheduleEditSheet::rows() const
{
    QList<ScheduleModel::Row> rows;
    for (const EditRow &row : m_rows)
        rows.append({row.time.toString(kTimeFormat), LineText::singleLine(row.text)});
    return rows;
}

void ScheduleEditSheet::addRow()
{
    // The new row is appended, so after the rebuild its widgets are the last entry and get the
    // focus.
    m_rows.append({QUuid::createUuid(), nextRowTime(m_rows), QString()});
    rebuildRows();
    if (!m_rowWidgets.isEmpty())
        m_rowWidgets.last().text->setFocus(Qt::OtherFocusReason);
}

void ScheduleEditSheet::removeRow(const QUuid &id)
{
    // Ids come from createUuid, so this removes at most the one row. An unknown id changes nothing
    // but still rebuilds.
    m_rows.removeIf([&](const EditRow &row) { return row.id == id; });
    rebuildRows();
}

// The pointer lives only until m_rows next changes, so the lambdas look it up again on each signal
// instead of storing it.
ScheduleEditSheet::EditRow *ScheduleEditSheet::row(const QUuid &id)
{
    for (EditRow &row : m_rows)
        if (row.id == id)
            return &row;
    return nullptr;
}

QTimeEdit *ScheduleEditSheet::timeEdit(int index) const
{
    // Indices follow m_rowWidgets, which matches m_rows after each rebuild.
    return index >= 0 && index < m_rowWidgets.size() ? m_rowWidgets.at(index).time : nullptr;
}

QLineEdit *ScheduleEditSheet::textField(int index) const
{
    return index >= 0 && index < m_rowWidgets.size() ? m_rowWidgets.at(index).text : nullptr;
}

QToolButton *ScheduleEditSheet::removeButton(int index) const
{
    return index >= 0 && index < m_rowWidgets.size() ? m_rowWidgets.at(index).remove : nullptr;
}

void ScheduleEditSheet::showEvent(QShowEvent *event)
{
    CardSheetDialog::showEvent(event);
    // The day field gets the focus each time the sheet shows, after the base class has handled the
    // show.
    m_day->setFocus(Qt::OtherFocusReason);
}

// Builds every row line from m_rows. Focus inside the rows is lost; addRow puts it back on the new
// row.
void ScheduleEditSheet::rebuildRows()
{
    for (const RowWidgets &widgets : std::as_const(m_rowWidgets)) {
        // A remove button may be the one whose click is being handled: it goes later.
        m_rowsLayout->removeWidget(widgets.line);
        // Hidden now so a line waiting for deletion is not painted or clicked again.
        widgets.line->hide();
        widgets.line->deleteLater();
    }
    m_rowWidgets.clear();

    const QColor removeColor = SystemColors::color(SemanticColor::secondaryLabel, m_scheme);
    for (const EditRow &editRow : std::as_const(m_rows)) {
        RowWidgets widgets;
        // Reparented to the page when it is added to m_rowsLayout below.
        widgets.line = new QWidget;
        auto *layout = new QHBoxLayout(widgets.line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        widgets.time = new QTimeEdit(editRow.time, widgets.line);
        widgets.time->setDisplayFormat(kTimeFormat);
        widgets.time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        AsciiInput::install(widgets.time);
        widgets.text = SheetStyle::lineField(editRow.text, QStringLiteral("予定"), m_scheme, widgets.line);
        widgets.remove = new QToolButton(widgets.line);
        widgets.remove->setIcon(SymbolIcon::icon(u"minus.circle.fill", 16, removeColor, devicePixelRatioF()));
        widgets.remove->setIconSize(QSize(16, 16));
        widgets.remove->setAutoRaise(true);
        widgets.remove->setToolTip(QStringLiteral("この行を削除"));
        widgets.remove->setAccessibleName(QStringLiteral("この行を削除"));
        layout->addWidget(widgets.time);
        layout->addWidget(widgets.text, 1);
        layout->addWidget(widgets.remove);

        const QUuid id = editRow.id;
        // A signal for a row already removed finds no EditRow and changes nothing.
        connect(widgets.time, &QTimeEdit::timeChanged, this, [this, id](QTime time) {
            if (EditRow *target = row(id))
                target->time = time;
        });
        connect(widgets.text, &QLineEdit::textChanged, this, [this, id](const QString &text) {
            if (EditRow *target = row(id))
                target->text = text;
        });
        // removeRow runs inside this button's click, which is why rebuildRows deletes the old
        // lines later rather than at once.
        connect(widgets.remove, &QToolButton::clicked, this, [this, id] { removeRow(id); });
        m_rowsLayout->addWidget(widgets.line);
        // Shown at once so addRow can give the new text field the focus straight after the
        // rebuild.
        widgets.line->show();
        m_rowWidgets.append(widgets);
    }
}
