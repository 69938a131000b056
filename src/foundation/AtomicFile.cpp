/*
 * Writes a file by creating an exclusive hidden temporary next to the target, writing and fsyncing
 * it, renaming it over the target, and syncing the folder. write joins the two halves,
 * writeTemporary and commitTemporary; the byte-array overload feeds its data through the Pieces
 * path. A process-wide injector, consulted before open, each write call, sync and rename, can fail
 * any of these steps. isTemporaryOf recognises the temporary name form, and removeStaleTemporaries
 * relies on it to find leftovers.
 */
#include "foundation/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

std::function<bool(Step)> &injector()
{
    static std::function<bool(Step)> fn;
    return fn;
}

bool allowed(Step step)
{
    return !injector() || injector()(step);
}

QString systemError(const char *what, int err)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(err)));
}

} // namespace

bool isTemporaryOf(const QString &fileName, QString *name)
{
    static const QLatin1String kTag(".tmp-");
    constexpr qsizetype kUuidLength = 36;
    // This is the offset where ".tmp-" would start before the 36 UUID characters. Requiring at
    // least 2 leaves room for the leading dot and a name of at least one character.
    const qsizetype tagAt = fileName.size() - kUuidLength - kTag.size();
    if (tagAt < 2 || !fileName.startsWith(u'.') || QStringView(fileName).sliced(tagAt, kTag.size()) != kTag)
        return false;
    const QStringView uuid = QStringView(fileName).sliced(tagAt + kTag.size());
    // Only the form this writer makes: upper-case hexadecimal in 8-4-4-4-12 groups.
    for (qsizetype i = 0; i < uuid.size(); ++i) {
        const QChar c = uuid.at(i);
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
        if (dash ? c != u'-' : !hex)
            return false;
    }
    if (name)
        *name = fileName.sliced(1, tagAt - 1);
    return true;
}

int removeStaleTemporaries(const QString &folder, const std::function<bool(const QString &name)> &isOwnName,
                           const QDateTime &staleBefore)
{
    if (folder.isEmpty())
        return 0;
    int removed = 0;
    // Hidden is required because every temporary name starts with a dot.
    const QStringList hidden = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &fileName : hidden) {
        QString name;
        if (!isTemporaryOf(fileName, &name) || !isOwnName(name))
            continue;
        const QByteArray path = QFile::encodeName(folder + u'/' + fileName);
        struct stat st {};
        // lstat: a link carrying such a name is not ours, and is left alone.
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (QDateTime::fromSecsSinceEpoch(st.st_mtime, Qt::UTC) >= staleBefore)
            continue;
        if (::unlink(path.constData()) == 0)
            ++removed;
    }
    return removed;
}

void setFaultInjector(std::function<bool(Step)> fn)
{
    injector() = std::move(fn);
}

Result write(const QString &path, const QByteArray &data, Mode mode)
{
    // The lambda hands out `data` once and then an empty view, which ends the pieces. An empty
    // `data` ends them at once and yields an empty file.
    bool given = false;
    return write(
        path,
        [&]() -> QByteArrayView {
            if (given)
                return {};
            given = true;
            return data;
        },
        mode);
}

Result write(const QString &path, const Pieces &pieces, Mode mode)
{
    QString temporary;
    // A failed writeTemporary has already removed its temporary, so only a success reaches the
    // commit.
    const Result written = writeTemporary(path, pieces, mode, &temporary);
    if (!written)
        return written;
    return commitTemporary(temporary, path);
}

Result writeTemporary(const QString &path, const Pieces &pieces, Mode mode, QString *temporary)
{
    const QFileInfo target(path);
    const QString dir = target.absolutePath();
    const QString temp = dir + QStringLiteral("/.") + target.fileName() + QStringLiteral(".tmp-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray tempName = QFile::encodeName(temp);

    // A user file's 0666 is narrowed by umask, for example to 0644 under umask 022. The fchmod
    // below restores 0600 if umask took owner bits away.
    const mode_t perms = mode == Mode::OwnerOnly ? 0600 : 0666; // umask applies to 0666
    int fd = -1;
    // A refused Open sets errno so that the failure path reports it like a system error.
    if (allowed(Step::Open))
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms);
    else
        errno = EACCES;
    if (fd < 0) {
        const int err = errno;
        return {false, systemError("cannot create temporary file", err), err};
    }

    // Reads errno before close and unlink can change it, and removes the partly written temporary.
    auto fail = [&](const char *what) {
        const int err = errno;
        ::close(fd);
        ::unlink(tempName.constData());
        return Result{false, systemError(what, err), err};
    };

    if (mode == Mode::OwnerOnly && ::fchmod(fd, 0600) != 0)
        return fail("cannot restrict permissions");

    // Each piece is written fully before the next is requested, since a call to pieces() may
    // invalidate the previous view.
    for (QByteArrayView piece = pieces(); !piece.isEmpty(); piece = pieces()) {
        const char *p = piece.data();
        qsizetype left = piece.size();
        while (left > 0) {
            if (!allowed(Step::Write)) {
                errno = EIO;
                return fail("write failed");
            }
            const ssize_t n = ::write(fd, p, size_t(left));
            if (n < 0) {
                // A write interrupted with n < 0 wrote nothing, so it is retried from the same
                // pointer.
                if (errno == EINTR)
                    continue;
                return fail("write failed");
            }
            p += n;
            left -= n;
        }
    }
    if (!allowed(Step::Sync)) {
        errno = EIO;
        return fail("sync failed");
    }
    // fsync makes the bytes durable before the rename can expose them under the target's name.
    if (::fsync(fd) != 0)
        return fail("sync failed");
    // The descriptor is already released here, so this path unlinks directly instead of calling
    // fail, which would close it again.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tempName.constData());
        return {false, systemError("close failed", err), err};
    }
    if (temporary)
        *temporary = temp;
    return {true, QString()};
}

Result commitTemporary(const QString &temporary, const QString &path)
{
    const QFileInfo target(path);
    const QByteArray tempName = QFile::encodeName(temporary);
    // rename replaces a symlink at the target instead of following it; the temporary lives in the
    // target's folder, so both names are on one file system.
    const QByteArray targetName = QFile::encodeName(target.absoluteFilePath());
    bool renamed = false;
    if (allowed(Step::Rename))
        renamed = ::rename(tempName.constData(), targetName.constData()) == 0;
    else
        errno = EACCES;
    if (!renamed) {
        const int err = errno;
        ::unlink(tempName.constData());
        return {false, systemError("cannot replace file", err), err};
    }

    // Make the rename itself durable; a folder that cannot be synced is not an error.
    const int dirFd = ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {true, QString()};
}

} // namespace AtomicFile
