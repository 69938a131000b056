#pragma once

#include "attachments/AttachmentBlobStore.h"

#include <QString>
#include <QUrl>

#include <optional>

// Resolves card URLs to local files: a file URL points straight at its file (attachments
// from before sync), an attachment reference at its blob in the application's one store.
namespace AttachmentCache {

// The application's blob store, made once on first use; absent (for the whole process)
// when the application data folder cannot be found or made.
const std::optional<AttachmentBlobStore> &shared();

// The file to show for a card's URL: a file URL unchanged (even when the file is gone), a
// reference's blob only once it exists, anything else absent.
std::optional<QUrl> localUrl(const QUrl &url);
std::optional<QUrl> localUrl(const QUrl &url, const std::optional<AttachmentBlobStore> &store);

// True for a file URL whose cleaned, symlink-resolved path lies below the "Uploads" folder
// of the application data folder (the blob store and the legacy copies); the folder itself
// is not managed.
bool isAppManaged(const QUrl &url);

// What a click on a file card does with its file. The desktop call itself belongs to the
// GUI: Open hands the file to its default application, Reveal shows it in the file manager.
struct FileAction
{
    enum class Kind { Open, Reveal };
    Kind kind = Kind::Reveal;
    QString path;

    bool operator==(const FileAction &) const = default;
};

// Absent when the card's file is not here. The application's own files are opened, any
// other file is revealed; so is an own file whose type would run as a program (a launcher,
// a script, an executable, named so or recognised by its content): its name and bytes may
// come from another device.
std::optional<FileAction> fileAction(const QUrl &cardUrl);
std::optional<FileAction> fileAction(const QUrl &cardUrl, const std::optional<AttachmentBlobStore> &store);

// True when opening `path` with its default application could run it as a program.
bool opensAsProgram(const QString &path);

} // namespace AttachmentCache
