#pragma once

#include "attachments/AttachmentBlobStore.h"
#include "attachments/AttachmentDownloader.h"

#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class ThumbnailCache;

// What image and file cards use of the attachment sync: the blob store their URLs resolve
// into, the downloader they ask for a missing attachment, and the shared thumbnail cache.
// Empty fields mean the application's own: AttachmentCache::shared(),
// AttachmentDownloader::shared() and ThumbnailCache::shared().
struct CardAttachmentServices
{
    std::function<std::optional<AttachmentBlobStore>()> store;
    QPointer<AttachmentDownloader> downloader;
    ThumbnailCache *thumbnails = nullptr;

    // The local file of a card URL (AttachmentCache::localUrl): a file URL as it is, a
    // reference's blob once it is stored; absent otherwise.
    std::optional<QUrl> localUrl(const QUrl &url) const;
    // The blob store references resolve into; absent when there is none.
    std::optional<AttachmentBlobStore> blobStore() const;

    // Asks the downloader for the attachment `url` refers to, on the next turn of the event
    // loop: a card is made while the editor's text is being built and must not start work
    // in the middle of it.
    void requestDownload(const QUrl &url) const;

    ThumbnailCache &thumbnailCache() const;

    // One set of services for the many cards that use them: a long note has thousands of
    // picture and file cards, all made with the same services, and a copy in each would be
    // some 56 bytes a card. The application's own (all fields empty) are one instance for
    // every card made with them.
    static std::shared_ptr<const CardAttachmentServices> shared(CardAttachmentServices services);
};
