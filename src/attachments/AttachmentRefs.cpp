#include "attachments/AttachmentRefs.h"

#include "attachments/AttachmentId.h"

#include <algorithm>
#include <vector>

namespace AttachmentRefs {

QStringList extract(const QString &text)
{
    // Views into the text, sorted and made unique at the end: a note of ten thousand
    // pictures copies each id once, not once per comparison in a tree.
    std::vector<QStringView> ids;
    const QStringView view(text);
    qsizetype at = view.indexOf(AttachmentId::kPrefix);
    while (at >= 0) {
        const qsizetype start = at + AttachmentId::kPrefix.size();
        const qsizetype next = view.indexOf(AttachmentId::kPrefix, start);
        // The piece ends where the next reference begins.
        const qsizetype pieceEnd = next < 0 ? view.size() : next;
        const QStringView candidate = view.mid(start, qMin<qsizetype>(AttachmentId::kIdLength, pieceEnd - start));
        if (AttachmentId::isValidId(candidate))
            ids.push_back(candidate);
        at = next;
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    QStringList out;
    out.reserve(qsizetype(ids.size()));
    for (const QStringView id : ids)
        out.append(id.toString());
    return out;
}

} // namespace AttachmentRefs
