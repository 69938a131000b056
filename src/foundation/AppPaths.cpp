/*
 * Resolves the application data folder, from a test override or else the standard location, and
 * creates it owner-only.
 */
#include "foundation/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace AppPaths {

namespace {
QString &overrideRoot()
{
    static QString root;
    return root;
}
} // namespace

void setApplicationSupportOverride(const QString &path)
{
    overrideRoot() = path;
}

bool ensurePrivateDir(const QString &path)
{
    // mkpath also succeeds on an existing folder, so every call resets its mode to 0700.
    if (path.isEmpty() || !QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString applicationSupport()
{
    const QString root = overrideRoot().isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        : overrideRoot();
    return ensurePrivateDir(root) ? root : QString();
}

} // namespace AppPaths
