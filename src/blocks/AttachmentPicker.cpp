/*
 * Builds and shows the open dialog for attachments. makeDialog sets up a single-existing-file
 * dialog that deletes itself when closed; for images it adds filters for every MIME type and file
 * suffix that QImageReader can read. open shows that dialog without blocking and later passes a
 * non-empty pick to the callback.
 */
#include "blocks/AttachmentPicker.h"

#include <QFileDialog>
#include <QImageReader>

namespace AttachmentPicker {

QString title(bool image)
{
    return image ? QStringLiteral("挿入する画像を選択") : QStringLiteral("挿入するファイルを選択");
}

QFileDialog *makeDialog(QWidget *parent, bool image, const QString &title)
{
    auto *dialog = new QFileDialog(parent, title);
    // The parent owns the dialog until it closes, when it deletes itself, so callers keep no
    // pointer to it after open.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("挿入"));
    if (image) {
        QStringList types;
        for (const QByteArray &type : QImageReader::supportedMimeTypes())
            types.append(QString::fromLatin1(type));
        types.sort();
        dialog->setMimeTypeFilters(types);
        // Every readable image at once rather than one type at a time.
        QStringList patterns;
        for (const QByteArray &format : QImageReader::supportedImageFormats())
            patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
        patterns.removeDuplicates();
        // For readable formats png and jpg this gives "画像 (*.png *.jpg)"; duplicates are removed
        // first so each suffix appears once.
        const QString all = QStringLiteral("画像 (") + patterns.join(u' ') + u')';
        QStringList filters = dialog->nameFilters();
        filters.prepend(all);
        dialog->setNameFilters(filters);
        // The combined filter goes first and is selected, so the dialog opens showing every
        // readable image.
        dialog->selectNameFilter(all);
    }
    return dialog;
}

void open(QWidget *parent, bool image, std::function<void(const QString &path)> chosen, const QString &title)
{
    QFileDialog *dialog = makeDialog(parent, image, title.isEmpty() ? AttachmentPicker::title(image) : title);
    // The dialog is the connection's context, so the lambda and its captured callback go away with
    // the dialog; an empty path is never passed on.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen = std::move(chosen)](const QString &path) {
                         if (!path.isEmpty())
                             chosen(path);
                     });
    // open() shows the dialog window-modal and returns at once, unlike exec().
    dialog->open();
}

} // namespace AttachmentPicker
