#pragma once

#include <QByteArray>
#include <QString>

// File checks shared by the mirror and the backups. They look at the item itself, never
// through a symlink, so a link placed in an output folder is neither read as our file nor
// written through.
namespace OutputFiles {

// Something (file, folder, symlink, even a dangling one) stands at `path`.
bool itemExists(const QString &path);

// A regular file stands at `path` (not a symlink, folder, pipe or device).
bool isRegularFile(const QString &path);

// `path` is a regular file whose bytes are exactly `bytes`. The size is compared first, so a
// large foreign file is not read just to learn that it differs.
bool holdsExactly(const QString &path, const QByteArray &bytes);

// Replaces `folder/name` atomically with `bytes` (a file written for the user). Returns the
// failure's description, empty on success.
QString replace(const QString &folder, const QString &name, const QByteArray &bytes);

} // namespace OutputFiles
