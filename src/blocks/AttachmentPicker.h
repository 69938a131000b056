#pragma once

#include <QString>

#include <functional>

class QFileDialog;
class QWidget;

// The open dialog of the attachment import: one existing file, the accept button "挿入",
// the purpose as its title, and for images only the image types this build can read. It
// is shown window-modal on the editor's window and never waits: the pick arrives later.
namespace AttachmentPicker {

// "挿入する画像を選択" or "挿入するファイルを選択".
QString title(bool image);

// The dialog, not yet shown; it deletes itself when it closes.
QFileDialog *makeDialog(QWidget *parent, bool image, const QString &title);

// Shows the dialog; `chosen` runs with the picked file's path, and not at all on cancel.
void open(QWidget *parent, bool image, std::function<void(const QString &path)> chosen,
          const QString &title = QString());

} // namespace AttachmentPicker
