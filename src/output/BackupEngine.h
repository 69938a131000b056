#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

// Rotating full-text backups of the note: one file per backup, named "Narvelo-" + local
// "yyyyMMdd-HHmmss" + ".md". Only regular files with such a name whose stamp is a real date
// and time (ASCII digits) are backups; nothing else in the folder is ever listed, compared
// or deleted.
namespace BackupEngine {

// "Narvelo-" + the stamp of `when` in `zone` + ".md".
QString fileName(const QDateTime &when, const QTimeZone &zone);

// True for "Narvelo-" + 8 ASCII digits + "-" + 6 ASCII digits + ".md" whose digits form a
// valid calendar date and a valid time of day.
bool isBackupFile(const QString &name);

// The backup names in `folder`, oldest first (the stamps have one width, so string order is
// time order). Only regular files count; an unreadable folder has none.
QStringList backupFiles(const QString &folder);

// The time stamped in a backup name, read in `zone`. A stamp that falls in a gap of the
// zone (clocks put forward) is read as the instant the gap ended. Invalid for a non-backup
// name.
QDateTime stampDate(const QString &name, const QTimeZone &zone);

// The stamp of the newest backup in `folder`; invalid when there is none.
QDateTime latestBackupDate(const QString &folder, const QTimeZone &zone);

struct Result
{
    bool ok = false;
    QString writtenPath; // empty when nothing was written
    QString error;
};

// Saves `content` as a new backup in `folder` (which must exist; it is never created) unless
// it is empty or equal to the newest backup. The new name is never earlier than, nor equal
// to, the newest backup's: within one second or after the clock went back it is the newest
// stamp plus one second. After a write the oldest backups beyond `keep` are deleted (a
// negative `keep` deletes nothing); a failed write deletes nothing.
Result performBackup(const QString &content, const QString &folder, const QDateTime &now, int keep,
                     const QTimeZone &zone);

} // namespace BackupEngine
