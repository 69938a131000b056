#include "output/OutputFiles.h"

#include "foundation/AtomicFile.h"
#include "output/OutputTexts.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OutputFiles {

namespace {

bool lstatOf(const QString &path, struct stat *st)
{
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

} // namespace

bool itemExists(const QString &path)
{
    struct stat st {};
    return lstatOf(path, &st);
}

bool isRegularFile(const QString &path)
{
    struct stat st {};
    return lstatOf(path, &st) && S_ISREG(st.st_mode);
}

bool holdsExactly(const QString &path, const QByteArray &bytes)
{
    if (path.isEmpty())
        return false;
    // Opened without following a link and without blocking on a pipe, then checked on the
    // open descriptor, so what is compared is what was checked.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != bytes.size()) {
        ::close(fd);
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return file.readAll() == bytes;
}

QString replace(const QString &folder, const QString &name, const QByteArray &bytes)
{
    const AtomicFile::Result result = AtomicFile::write(folder + QLatin1Char('/') + name, bytes,
                                                        AtomicFile::Mode::UserFile);
    return result.ok ? QString() : OutputTexts::writeFailed(name, result.error);
}

} // namespace OutputFiles
