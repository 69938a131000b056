#include "attachments/AttachmentImport.h"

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
    if (data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP")
        return QStringLiteral("webp");
    for (const Signature &s : after) {
        if (data.startsWith(s.bytes))
            return QString::fromLatin1(s.ext);
    }
    return std::nullopt;
}

} // namespace AttachmentImport
