#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <functional>

// The one file writer of the application. The bytes go to a hidden temporary sibling
// (created exclusively, never through a symlink), are flushed to disk, and the sibling is
// renamed over the target; the folder is then synced. A reader sees the old file or the
// new one, never a mix, and a symlink at the target is replaced, never written through.
namespace AtomicFile {

enum class Mode {
    UserFile,  // permissions from the user's umask: files written for the user
    OwnerOnly, // 0600: credentials, sync state and other private files
};

struct Result
{
    bool ok = false;
    QString error; // empty when ok
    int code = 0;  // the system's error number (errno) of a failure, 0 when unknown

    explicit operator bool() const { return ok; }
};

Result write(const QString &path, const QByteArray &data, Mode mode = Mode::UserFile);

// The bytes of a write handed out piece by piece: each call answers the next piece, which
// stays valid until the following call; an empty piece ends them.
using Pieces = std::function<QByteArrayView()>;

// As write() with the bytes `pieces` hands out, for a writer that makes them as it goes
// rather than holding them all first.
Result write(const QString &path, const Pieces &pieces, Mode mode = Mode::UserFile);

// write() in two steps, for a writer that does the slow half (writing and syncing the
// bytes) early and the name given later. writeTemporary leaves the synced bytes in a
// hidden temporary sibling of `path` and gives its path in `temporary`; commitTemporary
// renames that sibling over `path` (any name in the same folder) and syncs the folder. A
// failed commit removes the temporary. A temporary never committed is the caller's to
// remove.
Result writeTemporary(const QString &path, const Pieces &pieces, Mode mode, QString *temporary);
Result commitTemporary(const QString &temporary, const QString &path);

// True when `fileName` is a temporary sibling's name: "." + name + ".tmp-" + an upper-case
// UUID; `name` receives the target's name.
bool isTemporaryOf(const QString &fileName, QString *name = nullptr);

// A process killed between creating the temporary and renaming it leaves the temporary
// behind, and nothing else ever removes it. Removes, in `folder` (not below it), the
// regular files named like a temporary whose target name passes `isOwnName` and that were
// last modified before `staleBefore` (a temporary of a write still under way in another
// process is younger). Returns how many were removed.
int removeStaleTemporaries(const QString &folder, const std::function<bool(const QString &name)> &isOwnName,
                           const QDateTime &staleBefore);

// Test seam: called before each step ("open", "write", "sync", "rename"); returning false
// makes that step fail as if the system had refused it. Pass nullptr to remove it.
enum class Step { Open, Write, Sync, Rename };
void setFaultInjector(std::function<bool(Step)> injector);

} // namespace AtomicFile
