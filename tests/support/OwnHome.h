#pragma once

// The environment for a child run of the application over one home folder of its own, as the
// child-process tests and the start bench make it.

#include <QProcessEnvironment>
#include <QString>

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

} // namespace OwnHome
