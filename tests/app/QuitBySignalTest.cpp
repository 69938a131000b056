// The real application binary, ended by a termination signal 50 ms after text was typed
// into it, as keys and then through the input method (well inside the editor's 300 ms save
// pause): the text reaches the store, the newest backup and the mirror, and the process
// exits normally (it ends itself without taking Qt apart once every write is done). Each run prints how long
// the application took from the signal to its exit.

#include "AppTestSupport.h"
#include "ChildHome.h"

#include "model/Note.h"
#include "model/NoteStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QThread>

#include <csignal>
#include <cstdio>

#include <gtest/gtest.h>

namespace {

struct SignalCase
{
    const char *name;
    int signal;
};

TEST(QuitBySignal, TypedTextReachesStoreBackupAndMirror)
{
    const SignalCase cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const SignalCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ChildHome home(TestSupport::freshDir(QStringLiteral("signal")));
        home.writeSettings();
        home.writeNote(QStringLiteral("first line"));

        QProcess child;
        child.setProcessEnvironment(home.environment());
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QStringLiteral(NARVELO_BINARY), {});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(waitForLine(child, "ready", 60000)) << child.readAllStandardError().toStdString();

        child.write("typed before the end\n");
        ASSERT_TRUE(waitForLine(child, "typed 20", 10000));
        child.write("ime 日本語\n");
        ASSERT_TRUE(waitForLine(child, "typed 3", 10000));
        QThread::msleep(50);
        QElapsedTimer quitting;
        quitting.start();
        ASSERT_EQ(::kill(pid_t(child.processId()), c.signal), 0);
        ASSERT_TRUE(child.waitForFinished(30000));
        std::printf("[ quit     ] %s: the application exited %lld ms after the signal\n", c.name,
                    static_cast<long long>(quitting.elapsed()));

        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        const QString typed = QStringLiteral("typed before the end日本語first line");
        EXPECT_TRUE(home.storedNote().contains(typed)) << home.storedNote().toStdString();
        EXPECT_TRUE(home.newestBackup().contains(typed)) << home.newestBackup().toStdString();
        EXPECT_TRUE(QString::fromUtf8(TestSupport::readAll(home.mirrorNote())).contains(typed));
    }
}

} // namespace
