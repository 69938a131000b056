#include "sync/ProtectedFile.h"

#include <QDir>
#include <QFileInfo>

namespace ProtectedFile {

AtomicFile::Result write(const QByteArray &data, const QString &destination)
{
    const QString folder = QFileInfo(destination).absolutePath();
    if (!QDir().mkpath(folder))
        return {false, QStringLiteral("cannot create folder %1").arg(folder)};
    return AtomicFile::write(destination, data, AtomicFile::Mode::OwnerOnly);
}

} // namespace ProtectedFile
