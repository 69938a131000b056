/*
 * Reads files for cards only after checking on an open descriptor that each is a regular file
 * within a size limit, and keeps decoded picture thumbnails in a cost-bounded cache. RegularFile
 * does the open and the check for both readRegularFile and thumbnailSize. decode reads through
 * readRegularFile, and thumbnail wraps decode in a lookup keyed by the file's identity and the
 * requested bound.
 */
#include "cards/CardFileAccess.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CardFileAccess {

std::optional<qint64> regularFileSize(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file reports the target's size; a
    // missing path or any other kind of file gives nothing.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return qint64(info.st_size);
}

namespace {

// A descriptor of the regular file at a path holding at most a byte limit, opened without
// waiting and checked on the opened handle; closed with this object.
struct RegularFile
{
    RegularFile(const QString &path, qint64 maxBytes)
    {
        if (path.isEmpty() || maxBytes < 0)
            return;
        // O_NONBLOCK stops the open of a named pipe from waiting for a writer; O_NOCTTY stops a
        // terminal from becoming the controlling one.
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        // A negative limit or a failed open leaves fd at -1, and so does any failed check here,
        // after the descriptor is closed.
        if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxBytes)) {
            ::close(fd);
            fd = -1;
        }
    }
    ~RegularFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    int fd = -1;
    struct stat info {};
};

} // namespace

std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxBytes)
{
    const RegularFile file(path, maxBytes);
    if (file.fd < 0)
        return std::nullopt;
    const int fd = file.fd;
    const struct stat &info = file.info;
    // The file may grow while it is read; never take more than the limit.
    QByteArray bytes;
    // Reserved from the size seen at open; the loop still stops on the limit, not on this size.
    bytes.reserve(qsizetype(info.st_size));
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            // A read interrupted by a signal is retried; any other error makes the whole read
            // absent.
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        // Example: with a 100 KiB limit, 64 KiB already read and another 64 KiB chunk arriving
        // make 128 KiB, so the read is refused rather than cut short.
        if (bytes.size() + got > maxBytes)
            return std::nullopt;
        bytes.append(chunk, qsizetype(got));
    }
    return bytes;
}

} // namespace CardFileAccess

// Cache costs are in KiB, so the bound is maxBytes / 1024, at least 1: the default 192 MiB gives
// 196608.
ThumbnailCache::ThumbnailCache(qint64 maxBytes)
    : m_images(qsizetype(std::max<qint64>(1, maxBytes / 1024)))
{
}

ThumbnailCache &ThumbnailCache::shared()
{
    static ThumbnailCache cache;
    return cache;
}

QImage ThumbnailCache::decode(const QString &path, int maxPixelSize)
{
    const std::optional<QByteArray> bytes = CardFileAccess::readRegularFile(path, CardFileAccess::kMaxImageFileBytes);
    if (!bytes || bytes->isEmpty())
        return QImage();
    QBuffer buffer;
    buffer.setData(*bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // Only a picture larger than the bound is scaled: 4000x3000 with a bound of 800 asks for
    // 800x600, while a bound of 0 or less keeps full size.
    if (full.isValid() && maxPixelSize > 0 && std::max(full.width(), full.height()) > maxPixelSize)
        reader.setScaledSize(full.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return QImage();
    // Readers that ignore the scaled size still give a thumbnail of the promised size.
    if (maxPixelSize > 0 && std::max(image.width(), image.height()) > maxPixelSize)
        image = image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(1);
    return image;
}

std::optional<QSize> ThumbnailCache::thumbnailSize(const QString &path, int maxPixelSize)
{
    const CardFileAccess::RegularFile opened(path, CardFileAccess::kMaxImageFileBytes);
    // An empty file gives no size, as decode gives a null image when there are no bytes.
    if (opened.fd < 0 || opened.info.st_size == 0)
        return std::nullopt;
    QFile file;
    // The QFile borrows the checked descriptor; RegularFile still closes it.
    if (!file.open(opened.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return std::nullopt;
    QImageReader reader(&file);
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    // As decode(): the stored picture is scaled first, then turned upright.
    if (maxPixelSize > 0 && std::max(size.width(), size.height()) > maxPixelSize)
        size = size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio);
    // Example: 4000x3000 with a bound of 800 scales to 800x600, and a quarter turn then gives
    // 600x800.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    return size;
}

QImage ThumbnailCache::thumbnail(const QString &path, int maxPixelSize)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > CardFileAccess::kMaxImageFileBytes)
        return QImage();
    // The key holds the canonical path, modification time, size and bound, so an edited file or a
    // new bound decodes anew.
    const QString key = info.canonicalFilePath() + u'\n' + QString::number(info.lastModified().toMSecsSinceEpoch())
        + u'\n' + QString::number(info.size()) + u'\n' + QString::number(maxPixelSize);
    if (const QImage *cached = m_images.object(key))
        return *cached;
    const QImage image = decode(path, maxPixelSize);
    if (image.isNull())
        return image;
    // The cache owns the inserted copy; its cost is the image's KiB, at least 1.
    m_images.insert(key, new QImage(image), qsizetype(std::max<qint64>(1, image.sizeInBytes() / 1024)));
    return image;
}
