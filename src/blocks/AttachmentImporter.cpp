/*
 * Brings chosen, dropped and pasted files and images into a note as attachment cards. install()
 * points the block editor's picker, the card menu's image replacement and the text view's paste
 * and drop at this object through guarded pointers, so a hook that fires after the importer is
 * destroyed does nothing. The bytes are stored either as a keyed blob, which is then queued for
 * upload once its card is in, or as a plain copy that is never queued. The picker, id key, blob
 * store, upload queue and warning box are replaceable function members, set here to the
 * application's shared services.
 */
#include "blocks/AttachmentImporter.h"

#include "attachments/AttachmentCache.h"
#include "attachments/AttachmentDownloader.h"
#include "attachments/AttachmentImport.h"
#include "attachments/AttachmentStore.h"
#include "attachments/AttachmentUploader.h"
#include "blocks/AttachmentPicker.h"
#include "blocks/BlockEditor.h"
#include "blocks/CardMenus.h"
#include "blocks/PastedMarkdown.h"
#include "editor/EditorCoordinator.h"
#include "editor/NoteClipboard.h"
#include "editor/NoteTextView.h"
#include "editor/PendingEdits.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

namespace {

// Empty when the image is null or cannot be written as PNG; callers read an empty result as a
// failed conversion.
QByteArray encodePng(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG"))
        return {};
    return png;
}

// Judged by QMimeDatabase from the path; any "image/" type counts as an image.
bool isImageFile(const QString &path)
{
    return QMimeDatabase().mimeTypeForFile(path).name().startsWith(QLatin1String("image/"));
}

} // namespace

// Parented to the block editor, so it is destroyed with it and of() finds it as a direct child.
AttachmentImporter::AttachmentImporter(BlockEditor &blocks) : QObject(&blocks), m_blocks(&blocks)
{
    pickFile = [](QWidget *parent, bool image, std::function<void(const QString &)> chosen) {
        AttachmentPicker::open(parent, image, std::move(chosen));
    };
    idKey = [] { return AttachmentDownloader::currentIdKey(); };
    blobStore = [] { return AttachmentCache::shared(); };
    queueUpload = [](const QString &id, const std::optional<QString> &ext) {
        AttachmentUploader::shared().enqueue(id, ext);
    };
    warn = [](QWidget *window, const QString &text, const QString &informative) {
        auto *box = new QMessageBox(QMessageBox::Warning, QString(), text, QMessageBox::Ok, window);
        box->setInformativeText(informative);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
}

// The first direct child importer of the editor, or null when it has none.
AttachmentImporter *AttachmentImporter::of(const BlockEditor &blocks)
{
    return blocks.findChild<AttachmentImporter *>(QString(), Qt::FindDirectChildrenOnly);
}

void AttachmentImporter::install()
{
    if (!m_blocks)
        return;
    // Every hook captures this guarded pointer, so a call after destruction is ignored; paste and
    // drop then return false.
    QPointer<AttachmentImporter> self(this);
    m_blocks->presentAttachmentPicker = [self](bool image) {
        if (self)
            self->presentPicker(image);
    };
    if (CardMenus *menus = CardMenus::of(*m_blocks)) {
        menus->replaceImageFile = [self](const BlockCardPtr &image, const QString &path) {
            if (self)
                self->replaceImageFile(image, path);
        };
    }
    // Without a text view, only the picker and image replacement hooks are set.
    NoteTextView *view = m_blocks->coordinator() ? m_blocks->coordinator()->textView() : nullptr;
    if (!view)
        return;
    view->onPaste = [self](const QMimeData *mime) { return self && self->importFromMimeData(mime); };
    view->onDropPasteboard = [self](const QMimeData *mime, int position) {
        return self && self->importFromMimeData(mime, position);
    };
}

QWidget *AttachmentImporter::window() const
{
    NoteTextView *view = m_blocks && m_blocks->coordinator() ? m_blocks->coordinator()->textView() : nullptr;
    return view ? view->window() : nullptr;
}

// Sounds only if the editor has a beep hook set.
void AttachmentImporter::beep()
{
    if (m_blocks && m_blocks->beep)
        m_blocks->beep();
}

// Pickers ---------------------------------------------------------------------------------

void AttachmentImporter::presentImagePicker()
{
    presentPicker(true);
}

void AttachmentImporter::presentFilePicker()
{
    presentPicker(false);
}

// No dialog opens without a window to parent it or a picker function; the chosen path is imported
// only if this importer still exists when the dialog answers.
void AttachmentImporter::presentPicker(bool image)
{
    QWidget *parent = window();
    if (!parent || !pickFile)
        return;
    QPointer<AttachmentImporter> self(this);
    pickFile(parent, image, [self, image](const QString &path) {
        if (self)
            self->importAttachmentFile(path, image);
    });
}

// Files -----------------------------------------------------------------------------------

void AttachmentImporter::presentTooLarge(const QString &name)
{
    // Beeps, then shows a warning whose informative text names the file.
    beep();
    if (warn)
        warn(window(), tooLargeMessage(), AttachmentImport::tooLargeText(name));
}

// A new image starts at width ratio 1.0 and left alignment, with the third field empty; a file
// card carries only its title and URL.
MdCard AttachmentImporter::cardFor(bool isImage, const QString &title, const QUrl &url)
{
    if (isImage)
        return ImageCard{title, url, QString(), 1.0, ImageAlignment::left};
    return FileCard{title, url, QString()};
}

// Stores the bytes under the id and extension the plan derives from data and key, and returns the
// card together with that pair for the upload queue. Each failure (no store, a failed write, a
// reference that is not a valid strict URL) beeps and returns nothing.
std::optional<AttachmentImporter::Stored> AttachmentImporter::storeBlob(const QString &name, const QByteArray &data,
                                                                        const QByteArray &key, bool isImage,
                                                                        const QString &title,
                                                                        const std::optional<QString> &fallbackExtension)
{
    const std::optional<AttachmentBlobStore> store = blobStore ? blobStore() : std::nullopt;
    if (!store) {
        beep();
        return std::nullopt;
    }
    const AttachmentImport::Plan plan = AttachmentImport::plan(name, data, key, fallbackExtension);
    // The same bytes give the same id and file: a blob already there is kept, unless its
    // size shows that it is not those bytes (a write cut short by a crash).
    const QFileInfo existing(store->filePath(plan.id, plan.ext));
    // Example: a 1,000-byte file already at the planned path while data holds 1,200 bytes is
    // rewritten; a file of exactly 1,200 bytes is kept as it is.
    if (!existing.isFile() || existing.size() != data.size()) {
        if (!store->write(plan.id, plan.ext, data)) {
            beep();
            return std::nullopt;
        }
    }
    // StrictMode makes malformed characters invalidate the URL instead of being corrected.
    const QUrl url(plan.reference, QUrl::StrictMode);
    if (!url.isValid()) {
        beep();
        return std::nullopt;
    }
    return Stored{cardFor(isImage, title, url), std::make_pair(plan.id, plan.ext)};
}

// Reads the file whole. With an id key, the bytes become a blob that the caller queues for upload;
// without one, they are copied into "Images" or "Files" and nothing is queued. A file too large
// gets the warning, and any other read failure a beep.
std::optional<AttachmentImporter::Stored> AttachmentImporter::storeFile(const QString &path, bool isImage)
{
    const QString name = QFileInfo(path).fileName();
    const AttachmentImport::ReadResult read = AttachmentImport::readFile(path);
    if (read.status == AttachmentImport::ReadResult::Status::TooLarge) {
        presentTooLarge(name);
        return std::nullopt;
    }
    if (read.status != AttachmentImport::ReadResult::Status::Ok) {
        beep();
        return std::nullopt;
    }
    if (const std::optional<QByteArray> key = idKey ? idKey() : std::nullopt)
        return storeBlob(name, read.data, *key, isImage, name, std::nullopt);

    const AttachmentStore::Result copy =
        isImage ? AttachmentStore::writeCopy(read.data, name, QStringLiteral("Images"), QStringLiteral("image"),
                                             QStringLiteral("png"))
                : AttachmentStore::writeCopy(read.data, name, QStringLiteral("Files"), QStringLiteral("file"), QString());
    if (!copy) {
        beep();
        return std::nullopt;
    }
    return Stored{cardFor(isImage, copy.imported->displayName, copy.imported->url), std::nullopt};
}

// Only a blob stored with an id and extension (upload set) is queued; a plain copy never is.
void AttachmentImporter::insert(const Stored &stored, std::optional<int> dropIndex)
{
    if (!m_blocks)
        return;
    m_blocks->insertAttachmentBlock(stored.card, dropIndex);
    if (stored.upload && queueUpload)
        queueUpload(stored.upload->first, stored.upload->second);
}

// True only when a card went in; false after a failure that has already beeped or warned.
bool AttachmentImporter::importAttachmentFile(const QString &path, bool isImage, std::optional<int> dropIndex)
{
    const std::optional<Stored> stored = storeFile(path, isImage);
    if (!stored)
        return false;
    insert(*stored, dropIndex);
    return true;
}

// Acts only on an image card still placed in the editor. The new picture keeps the old width ratio
// and alignment, and commitCard is told whether the replacement equals the current model.
void AttachmentImporter::replaceImageFile(const BlockCardPtr &image, const QString &path)
{
    const auto *old = image ? std::get_if<ImageCard>(&image->model()) : nullptr;
    if (!old || !m_blocks || !m_blocks->positionOfCard(image.get()))
        return;
    const std::optional<Stored> stored = storeFile(path, true);
    if (!stored)
        return;
    ImageCard replacement = std::get<ImageCard>(stored->card);
    replacement.widthRatio = old->widthRatio;
    replacement.alignment = old->alignment;
    m_blocks->commitCard(MdCard(replacement) == image->model(), image.get(), replacement,
                         QStringLiteral("画像を置き換え"));
    if (stored->upload && queueUpload)
        queueUpload(stored->upload->first, stored->upload->second);
}

// Paste and drop --------------------------------------------------------------------------

std::optional<QByteArray> AttachmentImporter::pngData(const QMimeData *mime)
{
    if (!mime)
        return std::nullopt;
    // Offered PNG bytes are used as they are, without decoding.
    const QByteArray png = mime->data(QStringLiteral("image/png"));
    if (!png.isEmpty())
        return png;
    // TIFF first (what screenshots of some systems offer), then whatever else is readable.
    QStringList types{QStringLiteral("image/tiff")};
    // Other "image/" formats follow in the order the data lists them, each one once.
    for (const QString &format : mime->formats()) {
        if (format.startsWith(QLatin1String("image/")) && !types.contains(format))
            types.append(format);
    }
    for (const QString &type : types) {
        const QByteArray data = mime->data(type);
        if (data.isEmpty())
            continue;
        const QByteArray converted = encodePng(QImage::fromData(data));
        if (!converted.isEmpty())
            return converted;
    }
    // Last resort: the image object the data provides, for data without raw image bytes that
    // decode.
    if (mime->hasImage()) {
        const QByteArray converted = encodePng(qvariant_cast<QImage>(mime->imageData()));
        if (!converted.isEmpty())
            return converted;
    }
    return std::nullopt;
}

// Tries in order the first local file URL, an image, then Markdown text. True means the data was
// taken here, even when storing it failed and a beep or warning was shown; false means none of
// these applied.
bool AttachmentImporter::importFromMimeData(const QMimeData *mime, std::optional<int> dropIndex)
{
    if (!mime || !m_blocks)
        return false;
    if (EditorCoordinator *coordinator = m_blocks->coordinator())
        PendingEdits::commitCardEditors(*coordinator);

    if (mime->hasUrls()) {
        for (const QUrl &url : mime->urls()) {
            // Remote URLs are skipped; when none is local, the image and text steps below still
            // run.
            if (!url.isLocalFile())
                continue;
            // Only the first file: a drop of several is one card, as the dialog gives one.
            const QString path = url.toLocalFile();
            // True even when the import fails, since that failure was already beeped or warned, so
            // nothing else is pasted.
            importAttachmentFile(path, isImageFile(path), dropIndex);
            return true;
        }
    }

    if (const std::optional<QByteArray> png = pngData(mime)) {
        // The limit applies to the PNG after conversion, so a TIFF or other image under it can
        // still be refused once re-encoded.
        if (png->size() > AttachmentImport::kSizeLimit) {
            presentTooLarge(pastedImageName());
            return true;
        }
        if (const std::optional<QByteArray> key = idKey ? idKey() : std::nullopt) {
            // Handled whatever happens: a failure beeps, and the text beside the picture
            // is not pasted instead.
            if (const std::optional<Stored> stored =
                    storeBlob(QString(), *png, *key, true, pastedImageTitle(), QStringLiteral("png")))
                insert(*stored, dropIndex);
            return true;
        }
        // Without an id key, the picture is copied into "Images" as a png and no upload is queued.
        const AttachmentStore::Result copy = AttachmentStore::writeCopy(
            *png, QString(), QStringLiteral("Images"), QStringLiteral("image"), QStringLiteral("png"));
        if (copy) {
            insert(Stored{cardFor(true, pastedImageTitle(), copy.imported->url), std::nullopt}, dropIndex);
            return true;
        }
        // Not stored: the text on the same clipboard may still be pasted.
        beep();
    }

    // CRLF becomes LF before the check; only text judged to be Markdown is inserted as blocks,
    // with its ids stripped.
    if (!NoteClipboard::hasPlainText(mime))
        return false;
    QString text = mime->text();
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (!PastedMarkdown::shouldInsertAsMarkdown(text))
        return false;
    m_blocks->insertMarkdown(PastedMarkdown::withoutIds(text), dropIndex);
    return true;
}
