/*
 * Fills each empty field of an OutputEnvironment with the application's real service, leaving
 * every field the caller set untouched, so tests can replace any subset.
 */
#include "output/OutputEnvironment.h"

#include "foundation/AppPaths.h"
#include "foundation/AppSettings.h"
#include "foundation/Clock.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

OutputEnvironment OutputEnvironment::resolved() const
{
    OutputEnvironment env = *this;
    if (!env.settings)
        env.settings = &AppSettings::shared();
    if (!env.clock)
        env.clock = &Clock::system();
    if (!env.timeZone)
        env.timeZone = [] { return QTimeZone::systemTimeZone(); };
    if (!env.makeTimer)
        env.makeTimer = [] { return OneShotTimer::create(); };
    if (!env.makeRunner)
        env.makeRunner = [] { return BackgroundRunner::create(QStringLiteral("output-writes")); };
    if (env.homePath.isEmpty())
        env.homePath = QDir::homePath();
    // trashPath stays empty when no data home is known; isInTrash then checks only trash component
    // names.
    if (env.trashPath.isEmpty()) {
        const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (!dataHome.isEmpty())
            env.trashPath = dataHome + QStringLiteral("/Trash");
    }
    // defaultBackupFolder stays empty when the support folder is unknown, and useStored then
    // returns an empty Default folder.
    if (env.defaultBackupFolder.isEmpty()) {
        const QString support = AppPaths::applicationSupport();
        if (!support.isEmpty())
            env.defaultBackupFolder = support + QStringLiteral("/Backups");
    }
    if (!env.canWrite) {
        // A lost permission or a read-only mount both count as "no access".
        env.canWrite = [](const QString &folder) {
            // X_OK is required with W_OK because a folder also needs search permission before
            // files inside it can be created.
            return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
        };
    }
    return env;
}
