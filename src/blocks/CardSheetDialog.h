#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

// The frame every card editor sheet shares: a window-modal dialog over the editor's window
// with a title bar of "キャンセル", the title and "完了". It reports and never closes
// itself: Escape, the title-bar close button and "キャンセル" call `onCancel`; Ctrl+Return,
// Ctrl+Enter and "完了" call `onDone`; a plain Return confirms nothing. Its owner ends it
// with finishByOwner(). It is shown with open(), never exec(), so saves, sync polls and
// remote changes keep running while it is up.
class CardSheetDialog : public QDialog
{
    Q_OBJECT
public:
    CardSheetDialog(const QString &title, QWidget *parent);

    std::function<void()> onDone;
    std::function<void()> onCancel;

    // Where a sheet puts its own editing view.
    QVBoxLayout *contentLayout() const { return m_content; }
    QPushButton *doneButton() const { return m_done; }
    QPushButton *cancelButton() const { return m_cancel; }
    QString title() const;
    // A short note under the title bar (an edit that could not be written); the sheet
    // stays as it is.
    void showNote(const QString &text);
    QLabel *noteLabel() const { return m_note; }

    // Hides the sheet and deletes it later; the only way it goes away.
    void finishByOwner();
    bool isFinished() const { return m_finished; }

    void reject() override;
    void accept() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void confirm();
    void requestCancel();

    QLabel *m_title = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_done = nullptr;
    QVBoxLayout *m_content = nullptr;
    QLabel *m_note = nullptr;
    bool m_finished = false;
};
