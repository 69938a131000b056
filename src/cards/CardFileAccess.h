#pragma once

#include <QByteArray>
#include <QCache>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

// How cards touch files named by a note. A note arrives from other devices and may name
// any path, so a card reads only a regular file under a size limit: never a device (which
// never ends), a named pipe (which blocks) or a folder. A refused file reads as missing.
namespace CardFileAccess {

// The largest picture file a card decodes.
inline constexpr qint64 kMaxImageFileBytes = qint64(64) * 1024 * 1024;

// The size of the regular file at `path` (symbolic links followed); absent for anything
// else.
std::optional<qint64> regularFileSize(const QString &path);

// The bytes of the regular file at `path` when it holds at most `maxBytes`; absent for a
// missing, unreadable, oversized or non-regular file. The file is opened without waiting
// (a pipe cannot block the caller) and checked on the opened handle, so a path swapped
// between the check and the read is still refused.
std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxBytes);

} // namespace CardFileAccess

// Decoded picture thumbnails shared by every image card, by file, modification time and
// size, so that a note opened again (after every sync write) does not decode its pictures
// again. Bounded by the pixels it holds; the least recently used thumbnails go first.
class ThumbnailCache
{
public:
    // The default bound: 192 MiB of 32-bit pixels.
    static constexpr qint64 kDefaultMaxBytes = qint64(192) * 1024 * 1024;

    explicit ThumbnailCache(qint64 maxBytes = kDefaultMaxBytes);

    // The one cache of the application.
    static ThumbnailCache &shared();

    // The picture of the file at `path`, orientation applied, scaled down to fit
    // `maxPixelSize` on its longer side; a null image for a refused file or one that does
    // not decode.
    QImage thumbnail(const QString &path, int maxPixelSize);

    // Decodes a picture file the same way without keeping it.
    static QImage decode(const QString &path, int maxPixelSize);

    // The size `thumbnail(path, maxPixelSize)` gives, read from the file's header without
    // decoding its pixels: the same scaling and orientation. Absent for a refused file and
    // for one whose header does not tell its size.
    static std::optional<QSize> thumbnailSize(const QString &path, int maxPixelSize);

    void clear() { m_images.clear(); }
    int count() const { return int(m_images.count()); }

private:
    QCache<QString, QImage> m_images; // cost: KiB of pixels
};
