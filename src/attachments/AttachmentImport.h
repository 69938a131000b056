#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Helpers for turning a dropped, pasted or picked file into an attachment.
namespace AttachmentImport {

// The largest file or pasted image an attachment may be: 25 MiB. One byte more is refused.
inline constexpr qint64 kSizeLimit = 26'214'400;

// The extension of the file type recognised from the leading bytes ("png", "jpg", "gif",
// "pdf", "webp", "tiff"); absent for anything else. A signature matches only when the
// data is at least as long as the signature.
std::optional<QString> sniffExtension(const QByteArray &data);

// One read of a file to import. The limit applies to the bytes actually read, so a file
// whose size is unknown or grows while it is read cannot pass it: at most limit + 1 bytes
// are read. Only regular files are read (a pipe or a device could block or never end).
struct ReadResult
{
    enum class Status { Ok, TooLarge, Failed };
    Status status = Status::Failed;
    QByteArray data; // the file's bytes when Ok
};
ReadResult readFile(const QString &path, qint64 limit = kSizeLimit);

// Where the bytes of one synced attachment go: its content-addressed id, the extension
// (the sanitized one of the file's name, else the one recognised from the bytes, else
// `fallbackExtension` when given), the blob's file name and the reference the card
// carries. The id, the extension and the blob all come from the same bytes.
struct Plan
{
    QString id;
    std::optional<QString> ext;
    QString blobFileName;
    QString reference;

    bool operator==(const Plan &) const = default;
};
Plan plan(const QString &name, const QByteArray &data, const QByteArray &idKey,
          const std::optional<QString> &fallbackExtension = std::nullopt);

// The informative text of the "too large" alert: name + " は上限（" + the limit as a file
// size + "）を超えています。".
QString tooLargeText(const QString &name, qint64 limit = kSizeLimit);

} // namespace AttachmentImport
