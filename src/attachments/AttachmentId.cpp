#include "attachments/AttachmentId.h"

#include "foundation/Crypto.h"
#include "foundation/Text.h"

#include <algorithm>

namespace AttachmentId {

namespace {

bool isAsciiLetterOrDigit(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

} // namespace

QString compute(const QByteArray &plaintext, const QByteArray &idKey)
{
    return QString::fromLatin1(Crypto::hmacSha256(idKey, plaintext).left(kIdLength / 2).toHex());
}

bool isValidId(QStringView text)
{
    if (text.size() != kIdLength)
        return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

QString url(const QString &id, const std::optional<QString> &ext)
{
    Q_ASSERT(isValidId(id));
    QString out = kPrefix + id;
    if (ext) {
        if (const std::optional<QString> clean = sanitizeExtension(*ext))
            out += u'.' + *clean;
    }
    return out;
}

std::optional<Reference> parse(const QString &reference)
{
    if (!reference.startsWith(kPrefix))
        return std::nullopt;
    const QStringView rest = QStringView(reference).mid(kPrefix.size());
    const qsizetype dot = rest.indexOf(u'.');
    const QStringView id = dot < 0 ? rest : rest.left(dot);
    if (!isValidId(id))
        return std::nullopt;
    Reference out{id.toString(), std::nullopt};
    if (dot >= 0)
        out.ext = sanitizeExtension(rest.mid(dot + 1).toString());
    return out;
}

std::optional<QString> sanitizeExtension(const QString &ext)
{
    // Nearly every extension is ASCII letters and digits, each a character of its own: kept
    // as they are, lower-cased, without asking where characters end (every image and file
    // card's address is read at each load, several times).
    if (!ext.isEmpty() && std::all_of(ext.cbegin(), ext.cend(), isAsciiLetterOrDigit)) {
        QString kept = ext.left(kMaxExtensionLength);
        for (QChar &c : kept) {
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + (u'a' - u'A'));
        }
        return kept;
    }
    const QString lower = ext.toLower();
    const QList<qsizetype> starts = Text::graphemeStarts(lower);
    QString kept;
    for (qsizetype i = 0; i < starts.size() && kept.size() < kMaxExtensionLength; ++i) {
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : lower.size();
        // A letter with a combining mark is one character that is not ASCII: dropped whole.
        if (end - starts[i] == 1 && isAsciiLetterOrDigit(lower[starts[i]]))
            kept += lower[starts[i]];
    }
    if (kept.isEmpty())
        return std::nullopt;
    return kept;
}

} // namespace AttachmentId
