#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// File checks shared by the mirror and the backups. They look at the item itself, never
// through a symlink, so a link placed in an output folder is neither read as our file nor
// written through.
namespace OutputFiles {

// Something (file, folder, symlink, even a dangling one) stands at `path`.
bool itemExists(const QString &path);

// A regular file stands at `path` (not a symlink, folder, pipe or device).
bool isRegularFile(const QString &path);

// `path` is a regular file whose bytes are exactly `bytes`. The size is compared first, so a
// large foreign file is not read just to learn that it differs.
bool holdsExactly(const QString &path, const QByteArray &bytes);

// Replaces `folder/name` atomically with `bytes` (a file written for the user). Returns the
// failure's description, empty on success.
QString replace(const QString &folder, const QString &name, const QByteArray &bytes);

// The UTF-8 of a text, byte for byte as QString::toUtf8 makes it, a piece at a time through
// one small buffer: a 10 MB note's bytes are never all in memory at once, as fresh memory of
// that size takes longer to touch than the encoding and the write together.
class Utf8Pieces
{
public:
    // UTF-16 units per piece; a surrogate pair is never cut.
    static constexpr qsizetype kUnits = 32768;

    explicit Utf8Pieces(QStringView text);
    // The next piece, valid until the next call; empty after the last.
    QByteArrayView next();

private:
    QStringView m_text;
    qsizetype m_at = 0;
    QByteArray m_piece;
};

// As holdsExactly and replace above, for the UTF-8 of `text`, made a piece at a time.
bool holdsExactly(const QString &path, QStringView text);
QString replace(const QString &folder, const QString &name, QStringView text);

} // namespace OutputFiles
