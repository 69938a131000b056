/*
 * Turns a card's URL into a local file and decides what a click on it does. shared builds the
 * single blob store lazily. localUrl passes file URLs through and maps references to blobs that
 * exist. fileAction combines localUrl with two tests: isAppManaged, a symlink-resolved check for a
 * path under "Uploads", and opensAsProgram, a check by suffix and MIME type. The overloads that
 * take a store let callers supply their own store in place of the shared one.
 */
#include "attachments/AttachmentCache.h"

#include "attachments/AttachmentId.h"
#include "foundation/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

namespace AttachmentCache {

namespace {

// The cleaned absolute path with symbolic links resolved in the longest part that exists;
// the rest, which cannot hold a link yet, is appended as it stands. A dangling link is
// followed to where it points, so it cannot pass for a file inside the folder.
QString resolvedPath(const QString &path)
{
    // head is the part still to resolve; tail gathers the trailing components that do not exist
    // yet.
    QString head = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString tail;
    // Only link hops count toward the limit of 40; climbing up one component does not count,
    // because it always shortens head.
    for (int links = 0; links < 40;) {
        const QFileInfo info(head);
        const QString canonical = info.canonicalFilePath();
        // canonicalFilePath is empty for a path that does not exist, a dangling link included, so
        // a non-empty result means all of head exists with its links resolved.
        if (!canonical.isEmpty())
            return tail.isEmpty() ? canonical : QDir::cleanPath(canonical + u'/' + tail);
        if (info.isSymLink()) {
            // A relative link target resolves against the current directory here, not against the
            // link's folder.
            head = QDir::cleanPath(info.symLinkTarget());
            ++links;
            continue;
        }
        // Climbing: "/a/b/c" with only "/a" existing gives tail "c" and head "/a/b", then tail
        // "b/c" and head "/a", which resolves to "/a/b/c" under the real "/a".
        const qsizetype slash = head.lastIndexOf(u'/');
        if (slash < 0)
            break;
        tail = tail.isEmpty() ? head.mid(slash + 1) : head.mid(slash + 1) + u'/' + tail;
        head = slash == 0 ? QStringLiteral("/") : head.left(slash);
    }
    return QString(); // a loop of links: resolves nowhere
}

} // namespace

const std::optional<AttachmentBlobStore> &shared()
{
    // A function-local static is initialised once, even when the first calls are concurrent.
    static const std::optional<AttachmentBlobStore> store = []() -> std::optional<AttachmentBlobStore> {
        if (const std::optional<QString> dir = AttachmentBlobStore::defaultDirectory())
            return AttachmentBlobStore(*dir);
        return std::nullopt;
    }();
    return store;
}

std::optional<QUrl> localUrl(const QUrl &url)
{
    return localUrl(url, shared());
}

std::optional<QUrl> localUrl(const QUrl &url, const std::optional<AttachmentBlobStore> &store)
{
    // A file URL is returned without checking that its file exists.
    if (url.isLocalFile())
        return url;
    if (!store)
        return std::nullopt;
    // cachedPath gives absent both for text that is not a reference and for a blob not yet on
    // disk.
    if (const std::optional<QString> path = store->cachedPath(url.toString(QUrl::FullyEncoded)))
        return QUrl::fromLocalFile(*path);
    return std::nullopt;
}

bool isAppManaged(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    const QString support = AppPaths::applicationSupport();
    if (support.isEmpty())
        return false;
    // Both sides are resolved the same way, so a data folder reached through a link still matches,
    // while a link inside "Uploads" that points outside resolves outside.
    const QString uploads = resolvedPath(support + QStringLiteral("/Uploads"));
    const QString file = resolvedPath(url.toLocalFile());
    // The empty checks matter: an empty "uploads" would make the prefix "/", which every absolute
    // path starts with. The trailing "/" keeps "/x/Uploads2/f" out and excludes the folder itself.
    return !uploads.isEmpty() && !file.isEmpty() && file.startsWith(uploads + u'/');
}

bool opensAsProgram(const QString &path)
{
    static const QStringList programSuffixes = {
        QStringLiteral("desktop"), QStringLiteral("sh"),  QStringLiteral("bash"),     QStringLiteral("zsh"),
        QStringLiteral("csh"),     QStringLiteral("ksh"), QStringLiteral("command"),  QStringLiteral("run"),
        QStringLiteral("appimage"), QStringLiteral("bin"), QStringLiteral("exe"),     QStringLiteral("msi"),
        QStringLiteral("jar"),     QStringLiteral("py"),  QStringLiteral("pl"),       QStringLiteral("rb"),
    };
    static const QStringList programTypes = {
        QStringLiteral("application/x-desktop"),
        QStringLiteral("application/x-executable"),
        QStringLiteral("application/x-sharedlib"),
        QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/x-ms-dos-executable"),
        QStringLiteral("application/x-msdownload"),
        QStringLiteral("application/x-java-archive"),
        QStringLiteral("application/vnd.appimage"),
        QStringLiteral("application/x-iso9660-appimage"),
        QStringLiteral("text/x-python"),
        QStringLiteral("text/x-python3"),
        QStringLiteral("application/x-perl"),
        QStringLiteral("application/x-ruby"),
    };
    // The suffix is the part after the last dot, lowercased, so "Run.SH" matches "sh".
    if (programSuffixes.contains(QFileInfo(path).suffix().toLower()))
        return true;
    // The file manager picks the handler by type, which it may read from the content when
    // the name says nothing (a blob without extension that starts with "#!").
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    // inherits also accepts subtypes of each listed type.
    for (const QString &program : programTypes) {
        if (type.inherits(program))
            return true;
    }
    return false;
}

std::optional<FileAction> fileAction(const QUrl &cardUrl)
{
    return fileAction(cardUrl, shared());
}

std::optional<FileAction> fileAction(const QUrl &cardUrl, const std::optional<AttachmentBlobStore> &store)
{
    // A reference whose blob is missing yields no action at all.
    const std::optional<QUrl> local = localUrl(cardUrl, store);
    if (!local)
        return std::nullopt;
    const QString path = local->toLocalFile();
    // For example, a blob "abc.png" in the store opens, "abc.sh" is revealed, and a file URL
    // outside "Uploads" is revealed.
    const bool open = isAppManaged(*local) && !opensAsProgram(path);
    return FileAction{open ? FileAction::Kind::Open : FileAction::Kind::Reveal, path};
}

} // namespace AttachmentCache
