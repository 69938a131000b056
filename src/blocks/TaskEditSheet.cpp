/*
 * Edits a task card in a dialog with four form rows: title, done, whether a due day is set, and
 * the day. The constructor fills the widgets from the given values. The getters read the widgets
 * each time they are called, so they report the state at that moment. The day picker's enabled
 * state follows the "期限あり" box through one connection.
 */
#include "blocks/TaskEditSheet.h"

#include "blocks/JapaneseCalendar.h"
#include "blocks/SheetStyle.h"
#include "model/LineText.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

TaskEditSheet::TaskEditSheet(const QString &title, bool done, bool hasDue, QDate due, ColorScheme scheme,
                             QWidget *parent)
    : CardSheetDialog(QStringLiteral("タスクを編集"), parent)
{
    // The sheet can shrink to 380 × 220 and opens at 420 × 280.
    setMinimumSize(380, 220);
    resize(420, 280);
    contentLayout()->addWidget(SheetStyle::divider(scheme, this));
    contentLayout()->addSpacing(10);

    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setVerticalSpacing(10);
    m_title = SheetStyle::lineField(title, QString(), scheme, this);
    m_done = SheetStyle::checkBox(QStringLiteral("完了"), scheme, this);
    m_done->setChecked(done);
    m_hasDue = SheetStyle::checkBox(QStringLiteral("期限あり"), scheme, this);
    m_hasDue->setChecked(hasDue);
    // The picker starts at `due` even when there is no due day, so switching the box on brings
    // back that day.
    m_due = new QDateEdit(due, this);
    m_due->setCalendarPopup(true);
    JapaneseCalendar::dress(*m_due->calendarWidget());
    m_due->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    // The starting state comes from hasDue; afterwards the connection at the constructor's end
    // keeps it in step with the box.
    m_due->setEnabled(hasDue);
    form->addRow(QStringLiteral("タイトル"), m_title);
    form->addRow(QStringLiteral("完了"), m_done);
    form->addRow(QStringLiteral("期限あり"), m_hasDue);
    form->addRow(QStringLiteral("期限"), m_due);
    contentLayout()->addLayout(form);
    contentLayout()->addStretch(1);

    // Disabling only greys the picker; its date is kept and is ignored by due() while the box is
    // off.
    connect(m_hasDue, &QCheckBox::toggled, m_due, &QDateEdit::setEnabled);
}

QString TaskEditSheet::taskTitle() const
{
    return LineText::singleLine(m_title->text());
}

bool TaskEditSheet::isDone() const
{
    return m_done->isChecked();
}

std::optional<QDate> TaskEditSheet::due() const
{
    // Off means no due day, whatever the picker shows.
    if (!m_hasDue->isChecked())
        return std::nullopt;
    return m_due->date();
}

void TaskEditSheet::showEvent(QShowEvent *event)
{
    CardSheetDialog::showEvent(event);
    // The title is focused every time the sheet shows, after the base class has handled the event.
    m_title->setFocus(Qt::OtherFocusReason);
}
