/*
 * Shows the folder picker and the overwrite warning as window-modal dialogs that delete themselves
 * when closed, and gives each answer to a callback instead of returning it. Both methods build the
 * dialog, wrap the callback with once(), and connect the dialog's finished() signal to answer from
 * it. Then they call open() and return at once. The shared callback slot is the state that the
 * finished handler and the destroyed handler both see. Whichever runs first empties the slot, so
 * the other finds it null and does nothing.
 */
#include "settings/FolderDialogChooser.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <memory>
#include <utility>

namespace {

// Calls `answer` once: with the dialog's result, or with `unanswered` when the dialog is
// destroyed first.
template<typename Answer, typename Value>
std::shared_ptr<Answer> once(QDialog *dialog, Answer answer, Value unanswered)
{
    // The callback lives on the heap behind a shared pointer, so the destroyed lambda and the
    // caller's finished lambda hold the same slot, and clearing it in one is seen by the other.
    auto pending = std::make_shared<Answer>(std::move(answer));
    QObject::connect(dialog, &QObject::destroyed, [pending, unanswered] {
        // std::exchange leaves the slot null before the callback runs, so a second handler, or a
        // callback that re-enters, finds nothing to call.
        if (*pending)
            std::exchange(*pending, nullptr)(unanswered);
    });
    return pending;
}

} // namespace

FolderDialogChooser::FolderDialogChooser(QWidget *window) : m_window(window) {}

void FolderDialogChooser::chooseFolder(const FolderRequest &request, FolderAnswer answer)
{
    auto *dialog = new QFileDialog(m_window, request.message);
    dialog->setObjectName(QStringLiteral("settings.folderDialog"));
    // If the dialog is destroyed without finished() having answered, the destroyed handler answers
    // with the empty value passed to once().
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    const auto pending = once(dialog, std::move(answer), QString());
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, pending](int result) {
        if (!*pending)
            return;
        const QStringList chosen = dialog->selectedFiles();
        // An accepted dialog with no selection answers an empty string, the same as a cancel.
        std::exchange(*pending, nullptr)(result == QDialog::Accepted && !chosen.isEmpty() ? chosen.first()
                                                                                           : QString());
    });
    dialog->open();
}

void FolderDialogChooser::confirm(const Confirmation &confirmation, ConfirmAnswer answer)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Narvelo"), confirmation.message,
                                QMessageBox::NoButton, m_window);
    box->setObjectName(QStringLiteral("settings.overwriteWarning"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setInformativeText(confirmation.informativeText);
    QPushButton *accept = box->addButton(confirmation.acceptLabel, QMessageBox::AcceptRole);
    box->addButton(confirmation.rejectLabel, QMessageBox::RejectRole);
    box->setDefaultButton(accept);
    const auto pending = once(box, std::move(answer), false);
    QObject::connect(box, &QMessageBox::finished, box, [box, accept, pending](int) {
        if (*pending)
            std::exchange(*pending, nullptr)(box->clickedButton() == accept);
    });
    box->open();
}
