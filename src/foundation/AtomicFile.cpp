#include "foundation/AtomicFile.h"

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

void setFaultInjector(std::function<bool(Step)> fn)
{
    injector() = std::move(fn);
}

Result write(const QString &path, const QByteArray &data, Mode mode)
{
    const QFileInfo target(path);
    const QString dir = target.absolutePath();
    const QString temp = dir + QStringLiteral("/.") + target.fileName() + QStringLiteral(".tmp-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray tempName = QFile::encodeName(temp);

    const mode_t perms = mode == Mode::OwnerOnly ? 0600 : 0666; // umask applies to 0666
    int fd = -1;
    if (allowed(Step::Open))
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms);
    else
        errno = EACCES;
    if (fd < 0)
        return {false, systemError("cannot create temporary file", errno)};

    auto fail = [&](const char *what) {
        const int err = errno;
        ::close(fd);
        ::unlink(tempName.constData());
        return Result{false, systemError(what, err)};
    };

    if (mode == Mode::OwnerOnly && ::fchmod(fd, 0600) != 0)
        return fail("cannot restrict permissions");

    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        if (!allowed(Step::Write)) {
            errno = EIO;
            return fail("write failed");
        }
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail("write failed");
        }
        p += n;
        left -= n;
    }
    if (!allowed(Step::Sync)) {
        errno = EIO;
        return fail("sync failed");
    }
    if (::fsync(fd) != 0)
        return fail("sync failed");
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tempName.constData());
        return {false, systemError("close failed", err)};
    }
    fd = -1;

    const QByteArray targetName = QFile::encodeName(target.absoluteFilePath());
    bool renamed = false;
    if (allowed(Step::Rename))
        renamed = ::rename(tempName.constData(), targetName.constData()) == 0;
    else
        errno = EACCES;
    if (!renamed) {
        const int err = errno;
        ::unlink(tempName.constData());
        return {false, systemError("cannot replace file", err)};
    }

    // Make the rename itself durable; a folder that cannot be synced is not an error.
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {true, QString()};
}

} // namespace AtomicFile
