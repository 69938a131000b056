#pragma once

#include "blocks/CardSheetDialog.h"
#include "theme/ColorScheme.h"

#include <QDate>

#include <optional>

class QCheckBox;
class QDateEdit;
class QLineEdit;

// A task card as a whole: its title (focused when the sheet shows), whether it is done,
// and its due day, which counts only while "期限あり" is on; the day picker is disabled
// while it is off and keeps its day.
class TaskEditSheet : public CardSheetDialog
{
    Q_OBJECT
public:
    TaskEditSheet(const QString &title, bool done, bool hasDue, QDate due, ColorScheme scheme,
                  QWidget *parent = nullptr);

    // The title on one line (a pasted line break becomes a space), otherwise untrimmed.
    QString taskTitle() const;
    bool isDone() const;
    // The picked day while "期限あり" is on; none otherwise.
    std::optional<QDate> due() const;

    QLineEdit *titleField() const { return m_title; }
    QCheckBox *doneSwitch() const { return m_done; }
    QCheckBox *hasDueSwitch() const { return m_hasDue; }
    QDateEdit *dueEdit() const { return m_due; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *m_title = nullptr;
    QCheckBox *m_done = nullptr;
    QCheckBox *m_hasDue = nullptr;
    QDateEdit *m_due = nullptr;
};
