/*
 * Makes the local, unsynced copies of dropped or picked files: copyFile reads the source and hands
 * its bytes to writeCopy, which finds or makes the kind's private folder under Uploads, derives a
 * name with copyName and writes the bytes atomically behind a fresh upper-case UUID prefix.
 * copyName cleans the outside name with sanitizeFilename, restores an extension and cuts the
 * result at grapheme boundaries so prefix and name fit 255 UTF-8 bytes. The result carries either
 * a file URL, made by fileUrl so bracketed links stay whole, or an error text.
 */
#include "attachments/AttachmentStore.h"

#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "foundation/Text.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace AttachmentStore {

namespace {

bool isReplaced(QChar c)
{
    // Characters with meaning in paths, URLs or link syntax are replaced, as are the listed
    // separators and direction marks; the default branch adds every control character by category,
    // so tab, line feed and NUL never reach a file name.
    switch (c.unicode()) {
    case u'/': case u':': case u'\\': case u'?': case u'%': case u'*': case u'|':
    case u'"': case u'<': case u'>': case u'[': case u']':
    case 0x2028: case 0x2029: // line and paragraph separators
    // Bidirectional overrides and isolates: they would show "gpj.exe" as "exe.jpg".
    case 0x202A: case 0x202B: case 0x202C: case 0x202D: case 0x202E:
    case 0x2066: case 0x2067: case 0x2068: case 0x2069:
        return true;
    default:
        return c.category() == QChar::Other_Control; // tab, line feed, NUL, DEL, C1 ...
    }
}

bool isTrimmed(QChar c)
{
    // Dots are trimmed along with white space, so the cleaned name can never be "." or ".." nor
    // start with a dot.
    return c == u'.' || c.isSpace();
}

QString replaceHostile(QString text)
{
    for (QChar &c : text) {
        if (isReplaced(c))
            c = u'-';
    }
    return text;
}

// Runs on text already through replaceHostile, so a "-" from a replaced character stays while dots
// and spaces around it go.
QString trimEnds(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTrimmed(text.at(start)))
        ++start;
    while (end > start && isTrimmed(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// The text after the last "." when one stands after the first character; empty otherwise.
QString extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // dot > 0 means a leading dot starts no extension: ".profile" has none, "a.tar.gz" gives "gz",
    // and "a." gives an empty one.
    return dot > 0 ? name.mid(dot + 1) : QString();
}

int utf8Size(QStringView text)
{
    // Measures UTF-8 bytes, the unit of the 255-byte name limit, not QChars: "é" is one QChar but
    // two bytes.
    return int(text.toUtf8().size());
}

// The longest start of `text` of at most `bytes` UTF-8 bytes that ends between two
// user-perceived characters.
QString cutToBytes(const QString &text, int bytes)
{
    qsizetype end = 0;
    // Walks grapheme by grapheme and stops at the first that would exceed the budget, so a
    // combining accent or a multi-part emoji is never split in half.
    const QList<qsizetype> starts = Text::graphemeStarts(text);
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const qsizetype next = i + 1 < starts.size() ? starts.at(i + 1) : text.size();
        if (utf8Size(QStringView(text).left(next)) > bytes)
            break;
        end = next;
    }
    return text.left(end);
}

bool isPlainFolderName(const QString &name)
{
    // Refuses empty, ".", "..", any "/" and NUL, so the subdirectory stays one level below
    // Uploads.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/')
        && !name.contains(QChar(0));
}

} // namespace

std::optional<QString> uploadsDirectory(const QString &subdirectory)
{
    if (!isPlainFolderName(subdirectory))
        return std::nullopt;
    // An empty support path would put the folder at "/Uploads/..." on the root, so it ends the
    // call instead.
    const QString support = AppPaths::applicationSupport();
    if (support.isEmpty())
        return std::nullopt;
    const QString folder = support + QStringLiteral("/Uploads/") + subdirectory;
    // ensurePrivateDir makes the folder when missing; when it fails no copy is attempted.
    if (!AppPaths::ensurePrivateDir(folder))
        return std::nullopt;
    return folder;
}

QString sanitizeFilename(const QString &name)
{
    // Replacement comes before trimming: " ..a/b.. " becomes " ..a-b.. " and then "a-b"; a name of
    // only dots or spaces gives "upload".
    const QString cleaned = trimEnds(replaceHostile(name));
    return cleaned.isEmpty() ? QStringLiteral("upload") : cleaned;
}

QString copyName(const QString &sourceName, const QString &defaultBaseName, const QString &fallbackExtension)
{
    // A name that cleans to nothing, or is literally "upload", takes the default base: a source
    // "..." with ("image", "png") gives "image", then "image.png" below.
    QString name = sanitizeFilename(sourceName);
    if (name == QLatin1String("upload"))
        name = sanitizeFilename(defaultBaseName);
    // The extension is taken from the raw source name and cleaned again; the fallback is used only
    // when the source has none, and an extension that cleans to nothing is left off.
    if (extensionOf(name).isEmpty()) {
        const QString sourceExtension = extensionOf(sourceName);
        const QString extension =
            trimEnds(replaceHostile(sourceExtension.isEmpty() ? fallbackExtension : sourceExtension));
        if (!extension.isEmpty())
            name += u'.' + extension;
    }

    // room is 255 - 37 = 218 bytes, what the name may take after the "<UUID>-" prefix.
    const int room = kMaxFileNameBytes - kPrefixBytes;
    if (utf8Size(name) <= room)
        return name;
    // Too long for the file system: the base name gives way, the extension stays when it
    // leaves room for some of the base.
    const QString extension = extensionOf(name);
    const int extensionBytes = extension.isEmpty() ? 0 : utf8Size(extension) + 1;
    // The extension stays only when it and its dot take at most half of room, 109 of 218 bytes: a
    // 300-byte ASCII base with ".jpg" becomes at most its first 214 bytes plus ".jpg", 218 in all.
    if (!extension.isEmpty() && extensionBytes <= room / 2) {
        const QString base = name.left(name.size() - extension.size() - 1);
        const QString cut = trimEnds(cutToBytes(base, room - extensionBytes));
        // The cut may leave only dots or spaces, which trimEnds removes; then the default base
        // stands in before the extension.
        return (cut.isEmpty() ? sanitizeFilename(defaultBaseName) : cut) + u'.' + extension;
    }
    // With an extension too long to keep apart, the whole name is cut as one, so the extension may
    // be lost.
    const QString cut = trimEnds(cutToBytes(name, room));
    return cut.isEmpty() ? sanitizeFilename(defaultBaseName) : cut;
}

QUrl fileUrl(const QString &path)
{
    // QUrl leaves "(" and ")" as they are, so they are replaced in the fully encoded text and the
    // result is parsed back strictly.
    QString text = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    text.replace(u'(', QLatin1String("%28"));
    text.replace(u')', QLatin1String("%29"));
    return QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
}

Result writeCopy(const QByteArray &data, const QString &sourceName, const QString &subdirectory,
                 const QString &defaultBaseName, const QString &fallbackExtension)
{
    const std::optional<QString> folder = uploadsDirectory(subdirectory);
    if (!folder)
        return {std::nullopt, QStringLiteral("cannot create the folder Uploads/%1").arg(subdirectory)};
    const QString name = copyName(sourceName, defaultBaseName, fallbackExtension);
    // A fresh UUID per call keeps two copies of one file apart, and the prefix is exactly the 37
    // bytes copyName reserved: 36 characters of the UUID without braces plus the dash.
    const QString path =
        *folder + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u'-' + name;
    // A private folder: the copies are the user's attachments, as the blobs beside them.
    const AtomicFile::Result written = AtomicFile::write(path, data, AtomicFile::Mode::OwnerOnly);
    // The atomic write's error text is returned unchanged.
    if (!written)
        return {std::nullopt, written.error};
    // The display name is the cleaned name alone, without the UUID prefix.
    return {Imported{fileUrl(path), name}, QString()};
}

Result copyFile(const QString &sourcePath, const QString &subdirectory, const QString &defaultBaseName,
                const QString &fallbackExtension)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("cannot read %1: %2").arg(sourcePath, source.errorString())};
    // A read error after opening is reported like a failure to open, with Qt's error text.
    const QByteArray data = source.readAll();
    if (source.error() != QFileDevice::NoError)
        return {std::nullopt, QStringLiteral("cannot read %1: %2").arg(sourcePath, source.errorString())};
    // Only the last path component names the copy; the folders of the source path never reach it.
    return writeCopy(data, QFileInfo(sourcePath).fileName(), subdirectory, defaultBaseName, fallbackExtension);
}

} // namespace AttachmentStore
