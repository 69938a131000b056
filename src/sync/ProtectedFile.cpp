/*
 * Creates the destination's parent folders, then passes the bytes to AtomicFile's owner-only
 * write.
 */
#include "sync/ProtectedFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace ProtectedFile {

AtomicFile::Result write(const QByteArray &data, const QString &destination)
{
    const QString folder = QFileInfo(destination).absolutePath();
    // Cleared first so no stale code is reported; a failure that sets none reports EACCES.
    errno = 0;
    if (!QDir().mkpath(folder))
        return {false, QStringLiteral("cannot create folder %1").arg(folder), errno ? errno : EACCES};
    return AtomicFile::write(destination, data, AtomicFile::Mode::OwnerOnly);
}

} // namespace ProtectedFile
