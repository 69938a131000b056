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

// A backup written ahead of its time: the text's bytes already on disk under a hidden
// temporary name in the folder, so that the backup itself is a rename. Made while the user
// pauses (the slow part of a large note's backup is writing and syncing its bytes), used
// when the backup falls due, at the latest at quit.
struct Prepared
{
    QString content;   // the text it holds (shared with the caller's copy, never copied)
    QString folder;
    QString temporary; // the synced bytes; empty when the text equals `newest`
    QString newest;    // the newest backup when it was made, "" for none
    bool differsFromNewest = false;

    // Made for exactly this text object: the same shared buffer, so the same characters
    // (a text held in two places is never changed in place).
    bool isFor(const QString &text, const QString &inFolder) const
    {
        return !content.isNull() && content.constData() == text.constData() && content.size() == text.size()
            && folder == inFolder;
    }
};

// The work of performBackup that does not depend on the time: `content` compared with the
// newest backup and, where it differs, written and synced under a hidden temporary name.
// An empty Prepared when there is nothing to prepare or the write failed (the backup then
// writes the usual way). Temporaries of earlier preparations that a killed process left
// behind are removed on the way.
Prepared prepareBackup(const QString &content, const QString &folder, const QDateTime &now);

// Removes the temporary of a preparation that will not be used.
void discardPrepared(const Prepared &prepared);

// Saves `content` as a new backup in `folder` (which must exist; it is never created) unless
// it is empty or equal to the newest backup. The new name is never earlier than, nor equal
// to, the newest backup's: within one second or after the clock went back it is the newest
// stamp plus one second. After a write the oldest backups beyond `keep` are deleted (a
// negative `keep` deletes nothing); a failed write deletes nothing. With `prepared` made
// for this text and folder, its bytes become the backup by a rename (and its comparison
// with the newest backup is taken while that is still the newest); should the rename fail,
// the text is written the usual way. Any other preparation is discarded.
Result performBackup(const QString &content, const QString &folder, const QDateTime &now, int keep,
                     const QTimeZone &zone, const Prepared &prepared = {});

} // namespace BackupEngine
