/*
 * Turns a file on disk into an attachment plan. The file is read within a size limit, its type is
 * recognised from its leading bytes when its name gives no usable extension, and the id, blob file
 * name and reference are derived from those same bytes. A message text describes a refusal for
 * size.
 */
#include "attachments/AttachmentImport.h"

#include "attachments/AttachmentBlobStore.h"
#include "attachments/AttachmentId.h"
#include "foundation/FileSizeText.h"

#include <QFile>
#include <QFileInfo>

namespace AttachmentImport {

std::optional<QString> sniffExtension(const QByteArray &data)
{
    struct Signature
    {
        QByteArray bytes;
        const char *ext;
    };
    // First match wins; WebP is tested in its place in this order.
    static const Signature before[] = {
        {QByteArray("\x89PNG\r\n\x1a\n", 8), "png"},
        {QByteArray("\xff\xd8\xff", 3), "jpg"},
        {QByteArray("GIF8"), "gif"},
        {QByteArray("%PDF"), "pdf"},
    };
    static const Signature after[] = {
        {QByteArray("II*\0", 4), "tiff"},
        {QByteArray("MM\0*", 4), "tiff"},
    };
    for (const Signature &s : before) {
        if (data.startsWith(s.bytes))
            return QString::fromLatin1(s.ext);
    }
    // WebP is a RIFF container: bytes 0–3 read "RIFF", 4–7 hold a size and 8–11 the form type. The
    // length check ensures that mid(8, 4) compares a full four-byte slice.
    if (data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP")
        return QStringLiteral("webp");
    for (const Signature &s : after) {
        if (data.startsWith(s.bytes))
            return QString::fromLatin1(s.ext);
    }
    return std::nullopt;
}

ReadResult readFile(const QString &path, qint64 limit)
{
    const QFileInfo info(path);
    // A missing path, a folder or any other non-regular file gives the default Failed status.
    if (!info.isFile())
        return {};
    // The size the file system tells spares reading a file that is plainly too large.
    if (info.size() > limit)
        return {ReadResult::Status::TooLarge, {}};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reading one byte past the limit separates a file of exactly the limit (accepted) from one
    // that grew past it. With a limit of 10, getting 11 bytes back means TooLarge.
    const QByteArray data = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError)
        return {};
    if (data.size() > limit)
        return {ReadResult::Status::TooLarge, {}};
    return {ReadResult::Status::Ok, data};
}

Plan plan(const QString &name, const QByteArray &data, const QByteArray &idKey,
          const std::optional<QString> &fallbackExtension)
{
    Plan made;
    made.id = AttachmentId::compute(data, idKey);
    made.ext = AttachmentId::sanitizeExtension(QFileInfo(name).suffix());
    // A suffix that sanitizes to nothing counts as absent, so for example a name ending in "."
    // falls through to sniffing and then to the fallback.
    if (!made.ext)
        made.ext = sniffExtension(data);
    if (!made.ext && fallbackExtension)
        made.ext = AttachmentId::sanitizeExtension(*fallbackExtension);
    made.blobFileName = AttachmentBlobStore::fileName(made.id, made.ext);
    made.reference = AttachmentId::url(made.id, made.ext);
    return made;
}

QString tooLargeText(const QString &name, qint64 limit)
{
    return name + QStringLiteral(" は上限（") + FileSizeText::format(limit) + QStringLiteral("）を超えています。");
}

} // namespace AttachmentImport
