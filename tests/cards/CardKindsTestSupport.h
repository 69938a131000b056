#pragma once

#include "cards/CardAttachmentServices.h"
#include "cards/CardFileAccess.h"
#include "cards/CardRenderContext.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QString>
#include <QUrl>

// Helpers of the card kind tests: picture files on disk and services that resolve into a
// private blob folder with a private thumbnail cache.
namespace CardKindsTest {

// Writes a PNG of `width` × `height` in one colour; returns its path.
inline QString writePng(const QString &dir, const QString &name, int width, int height, QColor color = Qt::red)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    const QString path = dir + u'/' + name;
    image.save(path, "PNG");
    return path;
}

// Services that never fall back to the application's shared ones.
struct PrivateServices
{
    QString blobDir = TestSupport::freshDir(QStringLiteral("blobs"));
    ThumbnailCache thumbnails;

    CardAttachmentServices services(AttachmentDownloader *downloader = nullptr)
    {
        CardAttachmentServices out;
        const QString dir = blobDir;
        out.store = [dir]() -> std::optional<AttachmentBlobStore> { return AttachmentBlobStore(dir); };
        out.downloader = downloader;
        out.thumbnails = &thumbnails;
        return out;
    }
};

inline CardRenderContext context(NarveloTheme theme = NarveloTheme::tokyo, QDate day = QDate(2024, 5, 31))
{
    return CardRenderContext::forTheme(theme, day);
}

} // namespace CardKindsTest
