#pragma once

#include "attachments/AttachmentBlobStore.h"
#include "attachments/AttachmentId.h"

#include <QList>
#include <QString>

// What a note takes along into another sync space. A space keeps its attachments on its
// relay; the devices of a new space (after a discard and an enable, or a join of another
// space) find there only what is uploaded to it. The attachments the note refers to whose
// blobs this device holds are queued for upload again while the old pairing's key is still
// at hand, which vouches for their bytes (see AttachmentUploader); the upload's HEAD skips
// every blob the new relay already has.
namespace AttachmentCarryOver {

// The references of `note` whose blob file is in `store`, each id once with the extension
// its file has, in id order. A reference whose blob is not here is left out: there is
// nothing to upload, and the device that has it carries it over itself.
QList<AttachmentId::Reference> present(const QString &note, const AttachmentBlobStore &store);

} // namespace AttachmentCarryOver
