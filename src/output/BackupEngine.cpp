#include "output/BackupEngine.h"

#include "foundation/AtomicFile.h"
#include "foundation/Log.h"
#include "output/OutputFiles.h"
#include "output/OutputTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>

namespace BackupEngine {

namespace {

const QLatin1String kPrefix("Narvelo-");
const QLatin1String kSuffix(".md");
constexpr qsizetype kStampLength = 15; // yyyyMMdd-HHmmss

bool asciiDigits(QStringView text)
{
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The local date and time written in a backup name; invalid parts when it is none.
struct Stamp
{
    QDate date;
    QTime time;
    bool isValid() const { return date.isValid() && time.isValid(); }
};

Stamp stampOf(const QString &name)
{
    if (name.size() != kPrefix.size() + kStampLength + kSuffix.size() || !name.startsWith(kPrefix)
        || !name.endsWith(kSuffix))
        return {};
    const QStringView stamp = QStringView(name).mid(kPrefix.size(), kStampLength);
    const QStringView day = stamp.left(8);
    const QStringView time = stamp.mid(9);
    if (stamp.at(8) != QLatin1Char('-') || !asciiDigits(day) || !asciiDigits(time))
        return {};
    const QDate date(day.left(4).toInt(), day.mid(4, 2).toInt(), day.mid(6, 2).toInt());
    const QTime clock(time.left(2).toInt(), time.mid(2, 2).toInt(), time.mid(4, 2).toInt());
    return {date, clock};
}

QString nameOf(const QDate &date, const QTime &time)
{
    const QLocale c = QLocale::c();
    return kPrefix + c.toString(date, QStringLiteral("yyyyMMdd")) + QLatin1Char('-')
        + c.toString(time, QStringLiteral("HHmmss")) + kSuffix;
}

// The backup name one second after `name`. Counted in the zone, so a stamp just before the
// clocks go forward is followed by the first real time after the gap; where the zone gives
// no later name (a repeated hour when the clocks go back) the stamp itself is counted on,
// so names always increase.
QString nameAfter(const QString &name, const QTimeZone &zone)
{
    const QDateTime when = stampDate(name, zone);
    if (when.isValid()) {
        const QString next = fileName(when.addSecs(1), zone);
        if (next > name && isBackupFile(next))
            return next;
    }
    const Stamp stamp = stampOf(name);
    const QDateTime naive = QDateTime(stamp.date, stamp.time, Qt::UTC).addSecs(1);
    return nameOf(naive.date(), naive.time());
}

} // namespace

QString fileName(const QDateTime &when, const QTimeZone &zone)
{
    const QDateTime local = when.toTimeZone(zone);
    return nameOf(local.date(), local.time());
}

bool isBackupFile(const QString &name)
{
    return stampOf(name).isValid();
}

QStringList backupFiles(const QString &folder)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QStringList backups;
    for (const QString &name : names) {
        if (isBackupFile(name) && OutputFiles::isRegularFile(folder + QLatin1Char('/') + name))
            backups << name;
    }
    backups.sort();
    return backups;
}

QDateTime stampDate(const QString &name, const QTimeZone &zone)
{
    const Stamp stamp = stampOf(name);
    if (!stamp.isValid())
        return {};
    const QDateTime local(stamp.date, stamp.time, zone);
    if (local.isValid())
        return local;
    // A local time the clocks skipped: count it from the offset in force before the gap,
    // which lands just after the gap.
    const QDateTime asUtc(stamp.date, stamp.time, Qt::UTC);
    const int offset = zone.offsetFromUtc(asUtc.addSecs(-24 * 3600));
    return asUtc.addSecs(-offset).toTimeZone(zone);
}

QDateTime latestBackupDate(const QString &folder, const QTimeZone &zone)
{
    const QStringList names = backupFiles(folder);
    return names.isEmpty() ? QDateTime() : stampDate(names.last(), zone);
}

namespace {

// The name a preparation's temporary is the sibling of: no backup name, so the folder's
// listing never takes it for one.
const QLatin1String kPreparedName("Narvelo-prepared.md");
// A preparation's temporary older than this belongs to a process that is gone.
constexpr qint64 kPreparedStaleSecs = 24 * 3600;

} // namespace

Prepared prepareBackup(const QString &content, const QString &folder, const QDateTime &now)
{
    if (content.isEmpty() || folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    AtomicFile::removeStaleTemporaries(
        folder, [](const QString &name) { return name == kPreparedName; }, now.addSecs(-kPreparedStaleSecs));
    Prepared prepared;
    prepared.content = content;
    prepared.folder = folder;
    const QStringList backups = backupFiles(folder);
    prepared.newest = backups.isEmpty() ? QString(QLatin1String("")) : backups.last();
    if (!backups.isEmpty() && OutputFiles::holdsExactly(folder + QLatin1Char('/') + backups.last(), content))
        return prepared;
    prepared.differsFromNewest = true;
    OutputFiles::Utf8Pieces pieces(content);
    const AtomicFile::Result written =
        AtomicFile::writeTemporary(folder + QLatin1Char('/') + kPreparedName, [&pieces] { return pieces.next(); },
                                   AtomicFile::Mode::UserFile, &prepared.temporary);
    if (!written)
        return {};
    return prepared;
}

void discardPrepared(const Prepared &prepared)
{
    if (!prepared.temporary.isEmpty())
        QFile::remove(prepared.temporary);
}

Result performBackup(const QString &content, const QString &folder, const QDateTime &now, int keep,
                     const QTimeZone &zone, const Prepared &prepared)
{
    const bool usable = prepared.isFor(content, folder);
    if (!usable)
        discardPrepared(prepared);
    // Whatever happens below, a temporary not renamed into a backup is not left behind.
    QString temporary = usable ? prepared.temporary : QString();
    const auto leftOver = qScopeGuard([&temporary] {
        if (!temporary.isEmpty())
            QFile::remove(temporary);
    });
    if (content.isEmpty())
        return {true, QString(), QString()};
    if (folder.isEmpty())
        return {false, QString(), OutputTexts::defaultFolderUnavailable()};
    if (!QFileInfo(folder).isDir())
        return {false, QString(), OutputTexts::folderMissing(folder)};

    // The note's UTF-8 is made a piece at a time for the comparison and the write.
    QStringList backups = backupFiles(folder);
    const QString newest = backups.isEmpty() ? QString(QLatin1String("")) : backups.last();
    // A preparation that found the text different from what is still the newest backup
    // spares reading that backup again.
    const bool knownToDiffer = usable && prepared.differsFromNewest && prepared.newest == newest;
    if (!knownToDiffer && !backups.isEmpty()
        && OutputFiles::holdsExactly(folder + QLatin1Char('/') + backups.last(), content))
        return {true, QString(), QString()};

    QString name = fileName(now, zone);
    backups = backupFiles(folder);
    if (!backups.isEmpty() && !(backups.last() < name))
        name = nameAfter(backups.last(), zone);
    // Something that is not a backup (a folder, a link) may hold the name: it is not ours to
    // replace, so the next free second is taken.
    for (int tries = 0; OutputFiles::itemExists(folder + QLatin1Char('/') + name); ++tries) {
        if (tries == 60)
            return {false, QString(), OutputTexts::writeFailed(name, OutputTexts::nameTaken())};
        name = nameAfter(name, zone);
    }

    bool written = false;
    if (!temporary.isEmpty()) {
        // A failed rename removes the temporary; the text is then written the usual way.
        written = AtomicFile::commitTemporary(temporary, folder + QLatin1Char('/') + name).ok;
        temporary.clear();
    }
    if (!written) {
        const QString error = OutputFiles::replace(folder, name, QStringView(content));
        if (!error.isEmpty())
            return {false, QString(), error};
    }

    if (keep >= 0) {
        backups = backupFiles(folder);
        backups.removeAll(name);
        const qsizetype surplus = backups.size() + 1 - keep;
        for (qsizetype i = 0; i < surplus && i < backups.size(); ++i) {
            const QString path = folder + QLatin1Char('/') + backups.at(i);
            if (OutputFiles::isRegularFile(path) && !QFile::remove(path))
                qCWarning(lcOutput) << "[backup] could not delete an old backup:" << backups.at(i);
        }
    }
    return {true, folder + QLatin1Char('/') + name, QString()};
}

} // namespace BackupEngine
