/*
 * Removes leftovers of interrupted writes from two folders under the support folder, giving
 * AtomicFile::removeStaleTemporaries a filter of accepted target names per folder and a cutoff
 * kStaleAfterSecs before `now`.
 */
#include "app/StaleTemporaries.h"

#include "attachments/AttachmentBlobStore.h"
#include "attachments/AttachmentId.h"
#include "foundation/AtomicFile.h"
#include "sync/SyncStateFile.h"

namespace StaleTemporaries {

namespace {

bool isDataFileName(const QString &name)
{
    // The exact names written in the Narvelo folder; temporaries of any other target name are not
    // accepted.
    return name == SyncStateFile::kFileName || name == QLatin1String("cloudsync-credentials.json")
        || name == QLatin1String("attachment-outbox.json");
}

// "<id>" or "<id>.<ext>" exactly as the blob store names its files.
bool isBlobFileName(const QString &name)
{
    const qsizetype dot = name.indexOf(u'.');
    const QString id = dot < 0 ? name : name.left(dot);
    if (!AttachmentId::isValidId(id))
        return false;
    // Rebuilding the name with the blob store's own naming and comparing accepts only an extension
    // spelled as the store writes it.
    return dot < 0 ? true : AttachmentBlobStore::fileName(id, name.mid(dot + 1)) == name;
}

} // namespace

int sweep(const QString &supportFolder, const QDateTime &now)
{
    // Without this, the paths would become "/Narvelo" and "/Uploads/Blobs" at the filesystem root.
    if (supportFolder.isEmpty())
        return 0;
    // With `now` at 12:00, only temporaries last modified before 11:50 qualify.
    const QDateTime staleBefore = now.addSecs(-kStaleAfterSecs);
    return AtomicFile::removeStaleTemporaries(supportFolder + QStringLiteral("/Narvelo"), isDataFileName, staleBefore)
        + AtomicFile::removeStaleTemporaries(supportFolder + QStringLiteral("/Uploads/Blobs"), isBlobFileName,
                                             staleBefore);
}

} // namespace StaleTemporaries
