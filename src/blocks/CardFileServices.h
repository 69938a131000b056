#pragma once

#include <QString>

#include <functional>

class QWidget;

// What a card click or menu does outside the note: opening a file with its default
// application, showing it in the file manager, and picking a file. Tests put recorders in
// place, so no program is started and no dialog is shown.
struct CardFileServices
{
    std::function<void(const QString &path)> openFile;
    std::function<void(const QString &path)> revealFile;
    // Shows a non-blocking image picker on `parent`; `chosen` runs with the picked path.
    std::function<void(QWidget *parent, std::function<void(const QString &path)> chosen)> pickImage;

    // The desktop's own: the default application, the file manager's ShowItems call (the
    // containing folder when no file manager answers it), a window-modal file dialog.
    static CardFileServices system();

};
