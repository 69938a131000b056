#pragma once

#include "attachments/AttachmentBlobStore.h"
#include "attachments/AttachmentMigrator.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class AttachmentUploader;
class CloudSyncEngine;

// Moves the note's legacy attachment copies into the synced blob store, once: the sync
// engine runs it on every start with a healthy store and at the end of enabling. With
// nothing left to move it only writes a log line. It keeps no state; every step writes one
// "[attachment]" line, and every failure leaves the note as it was.
//
// The order protects the note: a backup of exactly the text read comes first (no backup,
// no migration); the uploads of every migrated blob are saved in the upload queue before
// the note refers to them, so a crash right after the rewrite loses no attachment on the
// other devices; then the note is written and handed to the sync. Nothing between the read
// and the write yields to the event loop, so no edit can slip in and be overwritten.
class AttachmentMigrationDriver
{
public:
    using Plan = std::function<AttachmentMigrator::Result(const QString &content, const QByteArray &idKey,
                                                          const AttachmentBlobStore &store)>;

    // An empty field means the application's real one.
    struct Dependencies
    {
        std::function<std::optional<QByteArray>()> idKey;         // AttachmentDownloader::currentIdKey
        std::function<std::optional<AttachmentBlobStore>()> store; // AttachmentCache::shared
        // Backs up exactly this text now; true when it is safely in a backup. Required.
        std::function<bool(const QString &content)> backup;
        AttachmentUploader *uploader = nullptr; // AttachmentUploader::shared()
        Plan plan;                              // AttachmentMigrator::plan
    };

    explicit AttachmentMigrationDriver(Dependencies dependencies);

    void run(CloudSyncEngine &engine) const;

private:
    Dependencies m_deps;
};
