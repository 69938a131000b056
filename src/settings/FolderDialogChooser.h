#pragma once

#include "output/DestinationChooser.h"

#include <QPointer>
#include <QWidget>

// The folder dialog and the overwrite warning of the output managers, as dialogs modal to
// one window and opened with open(): the caller returns at once and the answer arrives
// when the user closes the dialog. A dialog that goes away unanswered (its window closed
// or destroyed) answers "cancelled".
class FolderDialogChooser : public DestinationChooser
{
public:
    explicit FolderDialogChooser(QWidget *window);

    void chooseFolder(const FolderRequest &request, FolderAnswer answer) override;
    void confirm(const Confirmation &confirmation, ConfirmAnswer answer) override;

private:
    QPointer<QWidget> m_window;
};
