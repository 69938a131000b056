#pragma once

#include "foundation/OneShotTimer.h"
#include "foundation/BackgroundRunner.h"

#include <QString>
#include <QTimeZone>

#include <functional>

class AppSettings;
class Clock;

// Everything the mirror and backup managers take from the outside world. An empty field
// means the application's real one; tests fill them with temporary folders, a manual clock,
// a fixed time zone, manual timers and runners whose writes they complete by hand.
struct OutputEnvironment
{
    AppSettings *settings = nullptr;           // AppSettings::shared()
    const Clock *clock = nullptr;              // Clock::system()
    std::function<QTimeZone()> timeZone;       // the system time zone, asked at each use
    OneShotTimerFactory makeTimer;            // timers on the Qt event loop
    BackgroundRunnerFactory makeRunner;        // a writer thread per manager
    QString homePath;                          // QDir::homePath(), for the shortened paths
    QString trashPath;                         // the freedesktop trash under the data home
    QString defaultBackupFolder;               // "Backups" in the application data folder
    std::function<bool(const QString &)> canWrite; // the folder grants write and search

    // This environment with every empty field replaced by the real one.
    OutputEnvironment resolved() const;
};
