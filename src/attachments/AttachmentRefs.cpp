#include "attachments/AttachmentRefs.h"

#include "attachments/AttachmentId.h"

#include <set>

namespace AttachmentRefs {

QStringList extract(const QString &text)
{
    std::set<QString> ids;
    const QStringView view(text);
    qsizetype at = view.indexOf(AttachmentId::kPrefix);
    while (at >= 0) {
        const qsizetype start = at + AttachmentId::kPrefix.size();
        const qsizetype next = view.indexOf(AttachmentId::kPrefix, start);
        // The piece ends where the next reference begins.
        const qsizetype pieceEnd = next < 0 ? view.size() : next;
        const QStringView candidate = view.mid(start, qMin<qsizetype>(AttachmentId::kIdLength, pieceEnd - start));
        if (AttachmentId::isValidId(candidate))
            ids.insert(candidate.toString());
        at = next;
    }
    return QStringList(ids.begin(), ids.end());
}

} // namespace AttachmentRefs
