#pragma once

// The environment for a child run of the application over one home folder of its own, as the
// child-process tests and the start bench make it.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace OwnHome {

// This process's environment with HOME and the XDG folders under `root` (data, config, cache
// and runtime below it) and no session bus, so the keychain answers at once that there is none.
inline QProcessEnvironment environment(const QString &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + root + QStringLiteral("/no-bus"));
    return env;
}

// Reads the child's standard output until a line starting with `prefix` arrives, and gives it
// without its line end; nothing when the child ends or `timeoutMs` passes first.
inline std::optional<QByteArray> waitForLine(QProcess &child, const QByteArray &prefix, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line.startsWith(prefix))
                return line;
        }
        if (child.state() != QProcess::Running)
            return std::nullopt;
        child.waitForReadyRead(50);
    }
    return std::nullopt;
}

} // namespace OwnHome
