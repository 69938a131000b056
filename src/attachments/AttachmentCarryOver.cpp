#include "attachments/AttachmentCarryOver.h"

#include "attachments/AttachmentRefs.h"

#include <QDir>
#include <QHash>
#include <QSet>

namespace AttachmentCarryOver {

QList<AttachmentId::Reference> present(const QString &note, const AttachmentBlobStore &store)
{
    const QStringList ids = AttachmentRefs::extract(note);
    if (ids.isEmpty())
        return {};
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    // One listing of the folder rather than a look per reference and extension: the note
    // names the extension as typed, the file its sanitized form.
    QHash<QString, std::optional<QString>> found;
    const QStringList files = QDir(store.baseDirectory()).entryList(QDir::Files | QDir::Hidden);
    for (const QString &file : files) {
        const qsizetype dot = file.indexOf(u'.');
        const QString id = dot < 0 ? file : file.left(dot);
        if (!wanted.contains(id) || found.contains(id))
            continue;
        const std::optional<QString> ext = dot < 0 ? std::nullopt : std::optional<QString>(file.mid(dot + 1));
        // Only the file the store itself would name (no stray copies or temporaries).
        if (AttachmentBlobStore::fileName(id, ext) == file)
            found.insert(id, ext);
    }
    QList<AttachmentId::Reference> out;
    for (const QString &id : ids) {
        if (const auto it = found.constFind(id); it != found.cend())
            out.append({id, *it});
    }
    return out;
}

} // namespace AttachmentCarryOver
