#include "attachments/AttachmentMigrator.h"

#include "attachments/AttachmentCache.h"
#include "attachments/AttachmentId.h"
#include "attachments/AttachmentImport.h"
#include "attachments/AttachmentMigration.h"
#include "attachments/AttachmentTransfer.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

namespace AttachmentMigrator {

namespace {

// The extension of a file name as the name shows it: after the last "." that is not the
// first character (".profile" has none).
std::optional<QString> nameExtension(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return std::nullopt;
    return AttachmentId::sanitizeExtension(name.mid(dot + 1));
}

struct LegacyCopy
{
    QString path;
    QByteArray bytes;
};

// A legacy copy's file and bytes, or absent when it may not or cannot be migrated.
std::optional<LegacyCopy> legacyCopy(const QString &reference, const Reader &read)
{
    const QUrl url(reference, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || !AttachmentCache::isAppManaged(url))
        return std::nullopt;
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > AttachmentTransfer::kMaxPlaintextBytes)
        return std::nullopt;
    std::optional<QByteArray> bytes = read(path, info.size());
    if (!bytes)
        return std::nullopt;
    return LegacyCopy{path, std::move(*bytes)};
}

// True when the blob file already holds exactly `bytes`. A blob of the right name but
// other bytes (cut short by a crash, damaged on disk) must be replaced, or the note would
// point at it while the good copy is no longer referred to.
bool blobHolds(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() != bytes.size())
        return false;
    const std::optional<QByteArray> stored = readFile(path, bytes.size());
    return stored && *stored == bytes;
}

} // namespace

std::optional<QByteArray> readFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte more than expected shows a file that grew since its size was taken.
    const QByteArray bytes = file.read(size + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() != size)
        return std::nullopt;
    return bytes;
}

Result plan(const QString &content, const QByteArray &idKey, const AttachmentBlobStore &store, const Reader &read)
{
    Result result;
    QHash<QString, QString> replacements;
    for (const QString &reference : AttachmentMigration::legacyReferences(content)) {
        const std::optional<LegacyCopy> copy = legacyCopy(reference, read);
        if (!copy) {
            result.unreadable.append(reference);
            continue;
        }
        const QString id = AttachmentId::compute(copy->bytes, idKey);
        std::optional<QString> ext = nameExtension(copy->path);
        if (!ext)
            ext = AttachmentImport::sniffExtension(copy->bytes);
        if (!blobHolds(store.filePath(id, ext), copy->bytes) && !store.write(id, ext, copy->bytes)) {
            result.unreadable.append(reference);
            continue;
        }
        replacements.insert(reference, AttachmentId::url(id, ext));
        result.migrated.append(Migrated{id, ext});
    }
    if (replacements.isEmpty())
        return result;
    const QString rewritten = AttachmentMigration::rewrite(content, replacements);
    result.failures = AttachmentMigration::verify(content, rewritten);
    if (result.failures.isEmpty())
        result.content = rewritten;
    return result;
}

} // namespace AttachmentMigrator
