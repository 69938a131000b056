/*
 * Maps attachment ids to files in one folder and reads and writes them there. fileName builds the
 * bare name, filePath puts the base directory in front of it, cachedPath parses reference text and
 * keeps the path only when a regular file is there, write checks the id and makes the private
 * folder before an atomic owner-only write, and usage sums the folder's regular files. The only
 * state is the base directory string, so each call looks at the file system again.
 */
#include "attachments/AttachmentBlobStore.h"

#include "attachments/AttachmentId.h"
#include "foundation/AppPaths.h"

#include <QDir>
#include <QFileInfo>

AttachmentBlobStore::AttachmentBlobStore(const QString &baseDirectory)
    : m_baseDirectory(baseDirectory)
{
}

std::optional<QString> AttachmentBlobStore::defaultDirectory()
{
    const QString support = AppPaths::applicationSupport();
    if (support.isEmpty())
        return std::nullopt;
    return support + QStringLiteral("/Uploads/Blobs");
}

QString AttachmentBlobStore::fileName(const QString &id, const std::optional<QString> &ext)
{
    // When sanitizeExtension returns nothing, the dot is dropped too, so the name never ends in a
    // bare ".".
    const std::optional<QString> clean = ext ? AttachmentId::sanitizeExtension(*ext) : std::nullopt;
    return clean ? id + u'.' + *clean : id;
}

QString AttachmentBlobStore::filePath(const QString &id, const std::optional<QString> &ext) const
{
    // No check of the id here: this is only a location, and write is the call that validates.
    return m_baseDirectory + u'/' + fileName(id, ext);
}

std::optional<QString> AttachmentBlobStore::cachedPath(const QString &reference) const
{
    // Text that does not parse as a reference gives absent without touching the disk.
    const std::optional<AttachmentId::Reference> ref = AttachmentId::parse(reference);
    if (!ref)
        return std::nullopt;
    const QString path = filePath(ref->id, ref->ext);
    // A folder that happens to carry a blob's name is not the blob.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

AtomicFile::Result AttachmentBlobStore::write(const QString &id, const std::optional<QString> &ext,
                                              const QByteArray &bytes) const
{
    // The id is checked before the folder is made, so an invalid id leaves the file system
    // unchanged.
    if (!AttachmentId::isValidId(id))
        return {false, QStringLiteral("not an attachment id")};
    // Private like the data folder around it: the plaintext of every attachment lives here.
    if (!AppPaths::ensurePrivateDir(m_baseDirectory))
        return {false, QStringLiteral("cannot create %1").arg(m_baseDirectory)};
    return AtomicFile::write(filePath(id, ext), bytes, AtomicFile::Mode::OwnerOnly);
}

AttachmentBlobStore::Usage AttachmentBlobStore::usage() const
{
    Usage usage;
    // A missing folder lists nothing, which gives zero usage. Hidden and System are listed so that
    // dot-files are counted as well.
    const QFileInfoList entries = QDir(m_baseDirectory)
                                      .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                     | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // isFile follows links, so a link to a file would pass it; the symlink test comes first to
        // keep links out.
        if (entry.isSymLink() || !entry.isFile())
            continue;
        ++usage.count;
        usage.bytes += entry.size();
    }
    return usage;
}
