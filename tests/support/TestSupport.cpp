#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <stdexcept>

namespace TestSupport {

QString homeRoot()
{
    return QString::fromLocal8Bit(qgetenv("HOME"));
}

QString freshDir(const QString &hint)
{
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
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace TestSupport
