#pragma once

#include "output/OutputEnvironment.h"

#include <QString>

#include <optional>

class AppSettings;

// A folder the user chose for the mirror or the backups, kept across launches as its
// absolute path under a settings key. On every use the path is checked afresh: it must
// still be an existing folder (a vanished folder, such as an unmounted drive, is reported
// and never re-created), must not lie in a trash, and must grant write access. What happens
// when it cannot be used is the owner's policy: the mirror stops, the backups fall back to
// the default folder; either way a warning says why.
class DestinationFolder
{
public:
    enum class Policy { Mirror, Backup };
    enum class Target { Nothing, Chosen, Default };

    // The three reasons a chosen folder is not used, in the owner's words.
    struct Warnings
    {
        QString inTrash;
        QString noAccess;
        QString unresolved;
    };

    struct Decision
    {
        Target target = Target::Nothing;
        bool keepWarning = false; // true: the warning stays as it was
        QString warning;          // otherwise the new warning; empty clears it
    };

    // The situation table; the first matching row wins:
    //   resolves, in a trash    -> mirror: inTrash, nothing    backups: inTrash, default
    //   resolves, accessible    -> warning cleared, the chosen folder
    //   resolves, no access     -> mirror: noAccess, nothing   backups: noAccess, default
    //   stored, does not resolve-> mirror: unresolved, nothing backups: unresolved, default
    //   nothing stored          -> mirror: nothing, warning kept; backups: cleared, default
    static Decision decide(bool stored, bool resolves, bool inTrash, bool accessible, Policy policy,
                           const Warnings &warnings);

    // True when a component of `path` is ".Trash", ".Trashes" or ".Trash-<uid>" (trash folders
    // of other volumes), or `path` lies in `trashHome` (the user's own trash). Letter case
    // counts: "Trash" and ".trash" are ordinary folders.
    static bool isInTrash(const QString &path, const QString &trashHome);

    // `path` with the home folder shortened to "~" ("/home/u1/Notes" -> "~/Notes"). Only a
    // whole component matches ("/home/u10" is not inside "/home/u1"), and the home folder
    // itself is shown unchanged.
    static QString displayPath(const QString &path, const QString &home);

    // `env` must be resolved; `env.settings` must outlive this object.
    DestinationFolder(const QString &key, Policy policy, Warnings warnings, const OutputEnvironment &env);

    // A folder path is stored under the key.
    bool hasStoredFolder() const;
    QString storedPath() const;

    // The stored folder's canonical path when it still exists as a folder; empty otherwise.
    QString resolve() const { return resolvePath(storedPath()); }
    // The same for a path read from the settings earlier.
    static QString resolvePath(const QString &stored);

    // Remembers `path` as the chosen folder, replacing any earlier one. Fails (with a
    // description in `error`) when it is not an absolute path of an existing folder.
    bool store(const QString &path, QString *error);

    // Forgets the chosen folder.
    void forget();

    // The folder backups fall back to; empty when the application data folder is unusable.
    QString defaultFolder() const { return m_env.defaultBackupFolder; }

    QString displayPath(const QString &path) const { return displayPath(path, m_env.homePath); }

    // Where a run may write now, by the policy, with the warning to show as the table says.
    // The default folder is created (private to the user) when it is the target.
    struct Use
    {
        Target target = Target::Nothing;
        QString folder;                 // empty when target is Nothing
        std::optional<QString> warning; // the new warning (empty clears it); none: keep it
    };
    // For `stored`, a path read from the settings (storedPath): it reads no setting, so a
    // copy of this object may run it away from the window's thread while the settings change.
    Use useStored(const QString &stored) const;

private:
    QString m_key;
    Policy m_policy;
    Warnings m_warnings;
    OutputEnvironment m_env;
};
