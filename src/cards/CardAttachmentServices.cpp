/*
 * Resolves each attachment service to the one set in the struct or, when a field is empty, to the
 * application's shared one, and hands out shared instances of a whole set. A download is requested
 * only through a queued call, so the caller returns before the downloader runs.
 */
#include "cards/CardAttachmentServices.h"

#include "attachments/AttachmentCache.h"
#include "attachments/AttachmentDownloader.h"
#include "cards/CardFileAccess.h"

#include <QCoreApplication>
#include <QMetaObject>

std::optional<QUrl> CardAttachmentServices::localUrl(const QUrl &url) const
{
    if (store)
        return AttachmentCache::localUrl(url, store());
    return AttachmentCache::localUrl(url);
}

std::optional<AttachmentBlobStore> CardAttachmentServices::blobStore() const
{
    return store ? store() : AttachmentCache::shared();
}

void CardAttachmentServices::requestDownload(const QUrl &url) const
{
    if (downloader) {
        QMetaObject::invokeMethod(
            downloader.data(), [target = downloader, url] {
                // The QPointer copy is tested when the call runs, so a downloader destroyed in the
                // meantime is skipped.
                if (target)
                    target->requestIfNeeded(url);
            },
            Qt::QueuedConnection);
        return;
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app, [url] { AttachmentDownloader::shared().requestIfNeeded(url); }, Qt::QueuedConnection);
}

ThumbnailCache &CardAttachmentServices::thumbnailCache() const
{
    return thumbnails ? *thumbnails : ThumbnailCache::shared();
}

std::shared_ptr<const CardAttachmentServices> CardAttachmentServices::shared(CardAttachmentServices services)
{
    if (!services.store && services.downloader.isNull() && !services.thumbnails) {
        // Made once, on first use, and returned to every caller with empty services; any other set
        // gets a fresh instance on each call.
        static const std::shared_ptr<const CardAttachmentServices> own = std::make_shared<CardAttachmentServices>();
        return own;
    }
    return std::make_shared<const CardAttachmentServices>(std::move(services));
}
