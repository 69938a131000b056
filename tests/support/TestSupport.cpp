/*
 * Helpers for tests that work inside the throw-away home: unique folders under HOME, whole-file
 * reads and writes that throw on failure, and a Linux-only switch that caps the address space so
 * no new thread can get its stack.
 */
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <stdexcept>

#include <pthread.h>
#include <sys/resource.h>

namespace TestSupport {

QString homeRoot()
{
    // HOME is read at each call, so this follows the value the test main set.
    return QString::fromLocal8Bit(qgetenv("HOME"));
}

QString freshDir(const QString &hint)
{
    // Atomic, so calls from several threads still get distinct numbers: case-1, case-2 and so on.
    static std::atomic<int> counter{0};
    const QString path = homeRoot() + QStringLiteral("/work/") + hint + QLatin1Char('-')
        + QString::number(++counter);
    QDir().mkpath(path);
    return path;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // A short write counts as a failure too, not only a failed open.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

bool leaveNoRoomForAThread(qint64 roomBytes)
{
    // A stack larger than the room left: a stack cached from a thread that ended is never
    // reused for it, so no thread can start however many ran before.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    // 4 << 30 bytes is 4 GB; the size becomes the default for every thread created afterwards.
    const bool stackSet = pthread_attr_setstacksize(&attributes, size_t(4) << 30) == 0
        && pthread_setattr_default_np(&attributes) == 0;
    pthread_attr_destroy(&attributes);
    if (!stackSet)
        return false;
    QFile status(QStringLiteral("/proc/self/status"));
    qint64 kilobytes = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmSize:"))
                kilobytes = line.mid(7).trimmed().split(' ').first().toLongLong();
        }
    }
    const rlim_t bytes = rlim_t(kilobytes * 1024 + roomBytes);
    const rlimit limit{bytes, bytes};
    // Fails when VmSize was not found, since a zero would leave the process only roomBytes of
    // address space.
    return kilobytes > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
}

} // namespace TestSupport
