#pragma once

#include "attachments/AttachmentBlobStore.h"
#include "cards/BlockCard.h"
#include "markdown/MdCard.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class BlockEditor;
class QMimeData;
class QWidget;

// Brings outside content into the note: files picked in the open dialog (the image and
// file kinds of the slash menu, the image menu's replace item), files and pictures pasted
// or dropped, and pasted or dropped text that is this application's Markdown. A child of
// the block editor, installed with it; it takes the view's paste and drop hooks.
//
// A file becomes one image or file card. While the device is paired (an attachment-id key
// exists) its bytes are stored under their content-addressed id in the blob store, the
// card refers to "narvelo://att/<id>.<ext>", and the id is queued for the encrypted upload;
// otherwise a plain copy is made in "Uploads" and the card refers to its file URL.
//
// A file is read once: the id, the stored bytes and the recognised type all come from that
// one read, and the 25 MiB limit applies to the bytes read. Too large: a warning, nothing
// stored. Unreadable or not storable: a beep, nothing inserted.
class AttachmentImporter : public QObject
{
    Q_OBJECT
public:
    explicit AttachmentImporter(BlockEditor &blocks);

    // Takes the block editor's picker hook, the image menu's replace hook and the view's
    // paste and drop hooks.
    void install();
    static AttachmentImporter *of(const BlockEditor &blocks);

    // Where the outside world comes in; the defaults are the application's. Tests put
    // recorders and temporary folders in place, so no dialog is shown and nothing of the
    // user's is touched.
    // Shows a non-blocking open dialog on `parent`; `chosen` runs with the picked path.
    std::function<void(QWidget *parent, bool image, std::function<void(const QString &path)> chosen)> pickFile;
    // The attachment-id key of the pairing; none while not paired.
    std::function<std::optional<QByteArray>()> idKey;
    // The blob store; none when the application data folder cannot be had.
    std::function<std::optional<AttachmentBlobStore>()> blobStore;
    // Queues an uploaded-to-be blob (saved and scheduled by the uploader).
    std::function<void(const QString &id, const std::optional<QString> &ext)> queueUpload;
    // A warning with its message and informative text, window-modal on `window`.
    std::function<void(QWidget *window, const QString &text, const QString &informative)> warn;

    // The open dialogs; the pick is imported at the caret. Nothing without the view or its
    // window.
    void presentImagePicker();
    void presentFilePicker();

    // Imports the file at `path` as an image or file card at the caret (or at `dropIndex`).
    // Answers whether a card went in.
    bool importAttachmentFile(const QString &path, bool isImage, std::optional<int> dropIndex = std::nullopt);

    // A paste or drop: the first local file among the URLs, else a picture (as PNG), else
    // text that is this application's Markdown (without the ids of its markers). False when
    // none of them applies, so the view pastes or drops it as plain text.
    bool importFromMimeData(const QMimeData *mime, std::optional<int> dropIndex = std::nullopt);

    // The picture on a clipboard or drag as PNG: PNG bytes unchanged, else TIFF or any
    // other readable image type converted, else the application's own image; none without
    // a readable picture.
    static std::optional<QByteArray> pngData(const QMimeData *mime);

    // Puts the image file at `path` in place of `image`'s picture, keeping its size and
    // alignment, as one undo step "画像を置き換え".
    void replaceImageFile(const BlockCardPtr &image, const QString &path);

    // The texts of the "too large" warning.
    static QString tooLargeMessage() { return QStringLiteral("添付できませんでした"); }
    static QString pastedImageName() { return QStringLiteral("貼り付けた画像"); }
    static QString pastedImageTitle() { return QStringLiteral("image.png"); }

private:
    // A card ready to go in and the upload to queue once it is in.
    struct Stored
    {
        MdCard card;
        std::optional<std::pair<QString, std::optional<QString>>> upload;
    };
    // A file read once and stored; none (after a beep or the warning) when it cannot be.
    std::optional<Stored> storeFile(const QString &path, bool isImage);
    // Bytes stored as a synced blob; none after a beep.
    std::optional<Stored> storeBlob(const QString &name, const QByteArray &data, const QByteArray &key, bool isImage,
                                    const QString &title, const std::optional<QString> &fallbackExtension);
    static MdCard cardFor(bool isImage, const QString &title, const QUrl &url);
    void insert(const Stored &stored, std::optional<int> dropIndex);
    void presentPicker(bool image);
    void presentTooLarge(const QString &name);
    void beep();
    QWidget *window() const;

    QPointer<BlockEditor> m_blocks;
};
