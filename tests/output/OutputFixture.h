#pragma once

#include "foundation/AppSettings.h"
#include "foundation/Clock.h"
#include "foundation/ManualBackgroundRunner.h"
#include "foundation/OneShotTimer.h"
#include "output/DestinationChooser.h"
#include "output/OutputEnvironment.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <functional>

// The manual runner of a manager, listed in the fixture while it lives.
class ManualOutputRunner final : public ManualBackgroundRunner
{
public:
    explicit ManualOutputRunner(QList<ManualOutputRunner *> *registry);
    ~ManualOutputRunner() override;

private:
    QList<ManualOutputRunner *> *m_registry;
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
