#pragma once

#include "foundation/AppSettings.h"
#include "foundation/Clock.h"
#include "foundation/OneShotTimer.h"
#include "output/DestinationChooser.h"
#include "output/OutputEnvironment.h"
#include "output/OutputRunner.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <functional>

// A runner whose work runs only when the test says so, on the test's thread, so a test sees
// both that a call left the disk alone and what the write did afterwards. It holds every
// run it was given, so a test can also finish them in any order.
class ManualOutputRunner final : public OutputRunner
{
public:
    explicit ManualOutputRunner(QList<ManualOutputRunner *> *registry);
    ~ManualOutputRunner() override;

    void start(Step work, Step finished) override;
    // Runs the last started run's work; its `finished` is dropped (the owner completes it).
    void wait() override;

    // A started run has not been completed.
    bool holdsRun() const { return !m_runs.isEmpty(); }
    // Runs the file work of the oldest held run, without handing its result back yet.
    void runWork();
    // Completes the oldest held run: its work (unless it ran), then its result handed back
    // as the event loop would.
    void complete();
    // The same for the newest held run.
    void completeNewest();

    int started = 0;
    bool overlapped = false; // a run was started while another was held

private:
    struct Held
    {
        Step work;
        Step finished;
    };
    static void finish(Held held);

    QList<ManualOutputRunner *> *m_registry;
    QList<Held> m_runs;
};

// A private world for one manager: settings in a temporary INI file, a manual clock in a
// fixed zone, manual timers, manual runners, a default backup folder that does not exist
// yet, and folders that can be marked as refusing writes (the tests may run as root, where
// permission bits do not stop anything).
struct OutputFixture
{
    OutputFixture();

    OutputEnvironment environment();

    // The last timer a manager created.
    ManualOneShotTimer *timer() const { return m_timers.isEmpty() ? nullptr : m_timers.last(); }
    // The last runner a manager created (still alive).
    ManualOutputRunner *runner() const { return m_runners.isEmpty() ? nullptr : m_runners.last(); }
    // Completes every started run, and the runs they lead to, of every living manager.
    void settle();

    QString root;
    QString defaultFolder;
    AppSettings settings;
    ManualClock clock;
    QTimeZone zone{QByteArrayLiteral("Asia/Tokyo")};
    QSet<QString> readOnly; // canonical folder paths

private:
    QList<ManualOneShotTimer *> m_timers;
    QList<ManualOutputRunner *> m_runners;
};

// Stands in for the folder dialog and the warning box; answers at once.
class FakeChooser : public DestinationChooser
{
public:
    void chooseFolder(const FolderRequest &request, FolderAnswer answer) override
    {
        requests << request;
        answer(folder);
    }
    void confirm(const Confirmation &confirmation, ConfirmAnswer answer) override
    {
        confirmations << confirmation;
        answer(accept);
    }

    QString folder;     // empty: the user cancels the dialog
    bool accept = true; // the answer to the warning
    QList<FolderRequest> requests;
    QList<Confirmation> confirmations;
};

namespace OutputTest {

// Sets a file's modification time to a day in 2001, so an untouched file is easy to tell.
void makeOld(const QString &path);
QDateTime oldTime();
QDateTime modified(const QString &path);
// Every item in the folder, hidden ones included, sorted.
QStringList entries(const QString &folder);

// Runs `body` in a forked child whose files may not grow past `maxFileBytes` (a write
// beyond fails as on a full disk, SIGXFSZ ignored) and returns its result, or -1 when the
// child did not end normally within ten seconds.
int runWithFileSizeLimit(long maxFileBytes, const std::function<int()> &body);

} // namespace OutputTest
