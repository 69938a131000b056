#pragma once

#include "foundation/AtomicFile.h"

#include <QByteArray>
#include <QString>

// How the sync client writes its private files (credentials fallback, sync state): the
// parent folders are created, the bytes go to a hidden 0600 sibling
// ("." + name + ".tmp-" + UUID) that is synced and renamed over the destination. The
// destination is always either the old file or the complete new one.
namespace ProtectedFile {

AtomicFile::Result write(const QByteArray &data, const QString &destination);

} // namespace ProtectedFile
