#include "OutputFixture.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <utime.h>

OutputFixture::OutputFixture()
    : root(TestSupport::freshDir(QStringLiteral("output")))
    , defaultFolder(root + QStringLiteral("/data/Backups"))
    , settings(root + QStringLiteral("/settings.ini"))
{
}

OutputEnvironment OutputFixture::environment()
{
    OutputEnvironment env;
    env.settings = &settings;
    env.clock = &clock;
    env.timeZone = [this] { return zone; };
    env.makeTimer = [this] {
        auto timer = std::make_unique<ManualDebounceTimer>();
        m_timers << timer.get();
        return timer;
    };
    env.homePath = root;
    env.trashPath = root + QStringLiteral("/.local/share/Trash");
    env.defaultBackupFolder = defaultFolder;
    env.canWrite = [this](const QString &folder) { return !readOnly.contains(folder); };
    return env;
}

namespace OutputTest {

QDateTime oldTime()
{
    return QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
}

void makeOld(const QString &path)
{
    struct utimbuf times {};
    times.actime = times.modtime = oldTime().toSecsSinceEpoch();
    ::utime(QFile::encodeName(path).constData(), &times);
}

QDateTime modified(const QString &path)
{
    return QFileInfo(path).lastModified().toUTC();
}

QStringList entries(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

} // namespace OutputTest
