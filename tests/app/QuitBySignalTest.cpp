// The real application binary, ended by a termination signal 50 ms after text was typed
// into it (well inside the editor's 300 ms save pause): the text reaches the store, the
// newest backup and the mirror, and the process exits normally. Each run prints how long
// the application took from the signal to its exit.

#include "AppTestSupport.h"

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

// One user's folders for one run of the binary.
struct ChildHome
{
    explicit ChildHome(const QString &root)
        : root(root)
    {
        for (const char *sub : {"data", "config", "cache", "runtime", "backups", "mirror"})
            QDir(root).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString dataFolder() const { return root + QStringLiteral("/data/Narvelo"); }
    QString storePath() const { return dataFolder() + QStringLiteral("/notes.sqlite"); }
    QString backups() const { return root + QStringLiteral("/backups"); }
    QString mirrorNote() const { return root + QStringLiteral("/mirror/note.md"); }

    void writeSettings() const
    {
        QSettings ini(root + QStringLiteral("/config/Narvelo/Narvelo.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("backup.enabled"), QStringLiteral("true"));
        ini.setValue(QStringLiteral("backup.bookmark"), backups());
        ini.setValue(QStringLiteral("agentMirror.enabled"), QStringLiteral("true"));
        ini.setValue(QStringLiteral("agentMirror.bookmark"), root + QStringLiteral("/mirror"));
        ini.sync();
    }

    void writeNote(const QString &content) const
    {
        NoteStore store(storePath());
        store.loadOrCreate()->setContent(content);
        ASSERT_TRUE(store.save());
    }

    QString storedNote() const
    {
        NoteStore store(storePath());
        return store.loadOrCreate()->content();
    }

    QString newestBackup() const
    {
        const QStringList files = QDir(backups()).entryList(QDir::Files, QDir::Name);
        return files.isEmpty() ? QString() : QString::fromUtf8(TestSupport::readAll(backups() + u'/' + files.last()));
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root);
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
        // No session bus: the keychain answers at once that there is none.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + root + QStringLiteral("/no-bus"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("NARVELO_TYPE_FROM_STDIN"), QStringLiteral("1"));
        return env;
    }

    QString root;
};

// Reads the child's standard output until a line starting with `prefix` arrives.
bool waitForLine(QProcess &child, const QByteArray &prefix, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        while (child.canReadLine()) {
            if (child.readLine().startsWith(prefix))
                return true;
        }
        if (child.state() != QProcess::Running)
            return false;
        child.waitForReadyRead(200);
    }
    return false;
}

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
        QThread::msleep(50);
        QElapsedTimer quitting;
        quitting.start();
        ASSERT_EQ(::kill(pid_t(child.processId()), c.signal), 0);
        ASSERT_TRUE(child.waitForFinished(30000));
        std::printf("[ quit     ] %s: the application exited %lld ms after the signal\n", c.name,
                    static_cast<long long>(quitting.elapsed()));

        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        const QString typed = QStringLiteral("typed before the endfirst line");
        EXPECT_TRUE(home.storedNote().contains(typed)) << home.storedNote().toStdString();
        EXPECT_TRUE(home.newestBackup().contains(typed)) << home.newestBackup().toStdString();
        EXPECT_TRUE(QString::fromUtf8(TestSupport::readAll(home.mirrorNote())).contains(typed));
    }
}

} // namespace
