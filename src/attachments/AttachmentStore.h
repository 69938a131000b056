#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// Plain local copies of files dropped, pasted or picked while the device is not paired
// (no attachment-id key exists), referenced from the note by their file URL. They live in
// "<application data>/Uploads/<kind>" ("Images" or "Files"), each named by an upper-case
// UUID, "-" and the cleaned name of the original. "Uploads/Blobs", the synced store beside
// them, is not touched here; the later migration to synced attachments reads these copies.
//
// A name comes from outside (a dropped file, another program's clipboard), so nothing of it
// reaches the file system unchecked: no path separator, no "..", no control character, and
// never more than the 255 bytes a Linux file name may have.
namespace AttachmentStore {

// The longest file name the file system takes, in UTF-8 bytes, and the share of it the
// unique prefix ("<UUID>-") takes.
inline constexpr int kMaxFileNameBytes = 255;
inline constexpr int kPrefixBytes = 37;

struct Imported
{
    QUrl url;            // the copy's file URL, "(" and ")" percent-encoded
    QString displayName; // the cleaned name without the unique prefix

    bool operator==(const Imported &) const = default;
};

struct Result
{
    std::optional<Imported> imported;
    QString error; // empty when imported

    explicit operator bool() const { return imported.has_value(); }
};

// The folder of one kind, made (private, 0700) when missing; absent when the application
// data folder cannot be found or the folder cannot be made, or when `subdirectory` is not a
// plain folder name.
std::optional<QString> uploadsDirectory(const QString &subdirectory);

// Every "/", ":", "\", "?", "%", "*", "|", double quote, "<", ">", "[", "]", control
// character, line or paragraph separator and bidirectional override becomes "-"; white
// space, "." and " " are trimmed from both ends ("-" is not); nothing left gives "upload".
QString sanitizeFilename(const QString &name);

// The name a copy of `sourceName` gets after the unique prefix: the cleaned name (the
// default base name when it cleans to "upload"), with the source's extension, or
// `fallbackExtension` when the source has none, appended when the cleaned name has no
// extension of its own; cut at a character boundary, extension kept, so that prefix and
// name fit into 255 bytes.
QString copyName(const QString &sourceName, const QString &defaultBaseName, const QString &fallbackExtension);

// A file URL for `path` whose "(" and ")" are percent-encoded, so a reader that ends the
// address of "[title](address)" at the first ")" reads it whole.
QUrl fileUrl(const QString &path);

// Writes `data` as a new copy named after `sourceName` into the folder of `subdirectory`,
// atomically and owner-only. Callers pass ("Images", "image", "png") for images and
// ("Files", "file", "") for other files. Two copies of one file get two names; both stay.
Result writeCopy(const QByteArray &data, const QString &sourceName, const QString &subdirectory,
                 const QString &defaultBaseName, const QString &fallbackExtension);

// Reads `sourcePath` once and writes it as writeCopy does, named after its last path
// component.
Result copyFile(const QString &sourcePath, const QString &subdirectory, const QString &defaultBaseName,
                const QString &fallbackExtension);

} // namespace AttachmentStore
