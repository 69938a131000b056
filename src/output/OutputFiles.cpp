#include "output/OutputFiles.h"

#include "foundation/AtomicFile.h"
#include "output/OutputTexts.h"

#include <QFile>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OutputFiles {

namespace {

bool lstatOf(const QString &path, struct stat *st)
{
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

// The regular file at `path`, opened without following a link and without blocking on a
// pipe, then checked on the open descriptor, so what is compared is what was checked; null
// when there is none. `size` receives its size.
std::unique_ptr<QFile> openRegularFile(const QString &path, qint64 *size)
{
    if (path.isEmpty())
        return nullptr;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    auto file = std::make_unique<QFile>();
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    *size = st.st_size;
    return file;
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
    qint64 size = 0;
    const std::unique_ptr<QFile> file = openRegularFile(path, &size);
    return file && size == bytes.size() && file->readAll() == bytes;
}

Utf8Pieces::Utf8Pieces(QStringView text)
    : m_text(text)
{
}

QByteArrayView Utf8Pieces::next()
{
    if (m_at >= m_text.size())
        return {};
    qsizetype end = std::min(m_at + kUnits, m_text.size());
    // A high surrogate stays with its low one: each piece encodes whole characters, so
    // the pieces together are the text's encoding.
    if (end < m_text.size() && m_text.at(end - 1).isHighSurrogate() && end - 1 > m_at)
        --end;
    const QStringView piece = m_text.sliced(m_at, end - m_at);
    m_at = end;
    // As toUtf8 encodes (a lone surrogate becomes "?"), into memory small enough to be
    // taken again from the heap piece after piece rather than mapped afresh.
    m_piece = piece.toUtf8();
    return m_piece;
}

bool holdsExactly(const QString &path, QStringView text)
{
    qint64 size = 0;
    const std::unique_ptr<QFile> file = openRegularFile(path, &size);
    // UTF-8 takes one to three bytes per UTF-16 unit: a size outside that differs at once.
    if (!file || size < text.size() || size > 3 * text.size())
        return false;
    // Piece by piece, to the first difference.
    Utf8Pieces pieces(text);
    QByteArray read;
    qsizetype total = 0;
    for (QByteArrayView piece = pieces.next(); !piece.isEmpty(); piece = pieces.next()) {
        total += piece.size();
        if (total > size)
            return false;
        read.resize(piece.size());
        if (file->read(read.data(), piece.size()) != piece.size() || QByteArrayView(read) != piece)
            return false;
    }
    return total == size;
}

QString replace(const QString &folder, const QString &name, QStringView text)
{
    Utf8Pieces pieces(text);
    const AtomicFile::Result result = AtomicFile::write(folder + QLatin1Char('/') + name,
                                                        [&pieces] { return pieces.next(); }, AtomicFile::Mode::UserFile);
    return result.ok ? QString() : OutputTexts::writeFailed(name, result.error);
}

QString replace(const QString &folder, const QString &name, const QByteArray &bytes)
{
    const AtomicFile::Result result = AtomicFile::write(folder + QLatin1Char('/') + name, bytes,
                                                        AtomicFile::Mode::UserFile);
    return result.ok ? QString() : OutputTexts::writeFailed(name, result.error);
}

} // namespace OutputFiles
