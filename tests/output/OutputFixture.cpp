/*
 * Builds the fixture world and the shared test helpers. Each ManualOutputRunner adds itself to the
 * fixture's runner list while it lives, so runner() and settle() only see runners a living manager
 * still owns. environment() hands a manager pointers to the fixture's settings and clock, plus
 * factories that record each timer and runner they make, so the fixture must outlive any manager
 * built from it. The helpers age, read and list files, and run code in a forked child under a
 * file-size limit.
 */
#include "OutputFixture.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <csignal>
#include <thread>
#include <utility>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

ManualOutputRunner::ManualOutputRunner(QList<ManualOutputRunner *> *registry)
    : m_registry(registry)
{
    m_registry->append(this);
}

ManualOutputRunner::~ManualOutputRunner()
{
    m_registry->removeAll(this);
}

// The root is a fresh folder; the default backup folder lies under it but is not created here.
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
    // The zone is read at each call, so a test may change it after building the environment;
    // canWrite likewise checks readOnly at call time by exact string.
    env.timeZone = [this] { return zone; };
    env.makeTimer = [this] {
        auto timer = std::make_unique<ManualOneShotTimer>();
        m_timers << timer.get();
        return timer;
    };
    env.makeRunner = [this] { return std::make_unique<ManualOutputRunner>(&m_runners); };
    env.homePath = root;
    env.trashPath = root + QStringLiteral("/.local/share/Trash");
    env.defaultBackupFolder = defaultFolder;
    env.canWrite = [this](const QString &folder) { return !readOnly.contains(folder); };
    return env;
}

void OutputFixture::settle()
{
    // Repeats until a whole pass finds no held run, since completing one run may start another.
    for (bool again = true; again;) {
        again = false;
        // Iterates over a copy because completing a run may create or destroy runners, which
        // changes m_runners.
        for (ManualOutputRunner *runner : QList<ManualOutputRunner *>(m_runners)) {
            if (runner->holdsRun()) {
                runner->complete();
                again = true;
            }
        }
    }
}

namespace OutputTest {

QDateTime oldTime()
{
    return QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
}

void makeOld(const QString &path)
{
    struct utimbuf times {};
    // Sets both the access and the modification time to oldTime.
    times.actime = times.modtime = oldTime().toSecsSinceEpoch();
    ::utime(QFile::encodeName(path).constData(), &times);
}

QDateTime modified(const QString &path)
{
    return QFileInfo(path).lastModified().toUTC();
}

QStringList entries(const QString &folder)
{
    // Hidden and system entries are included, "." and ".." left out; sorting gives a stable order
    // to compare.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

int runWithFileSizeLimit(long maxFileBytes, const std::function<int()> &body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child; a failed setrlimit exits with 100.
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit {static_cast<rlim_t>(maxFileBytes), static_cast<rlim_t>(maxFileBytes)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(100);
        ::_exit(body());
    }
    // The parent polls every 5 ms for ten seconds; a child that dies from a signal also yields -1,
    // and one still running at the deadline is killed and reaped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

} // namespace OutputTest
