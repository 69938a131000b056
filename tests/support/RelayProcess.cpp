#include "support/RelayProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>

RelayProcess::RelayProcess(const QString &binary, const QString &dataDir, const QStringList &extraArguments)
    : m_binary(binary)
    , m_dataDir(dataDir)
    , m_extra(extraArguments)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

RelayProcess::~RelayProcess()
{
    stop();
}

bool RelayProcess::start()
{
    QDir().mkpath(m_dataDir + QStringLiteral("/blobs"));
    m_output.clear();
    m_port = 0;
    m_process.start(m_binary, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                          QStringLiteral("--port"), QStringLiteral("0"),
                                          QStringLiteral("--db"), m_dataDir + QStringLiteral("/relay.sqlite"),
                                          QStringLiteral("--blob-dir"), m_dataDir + QStringLiteral("/blobs")}
                                  + m_extra);
    if (!m_process.waitForStarted(5000))
        return false;
    static const QRegularExpression listening(QStringLiteral("LISTENING [^:\\s]+:(\\d+)"));
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        m_output += QString::fromUtf8(m_process.readAll());
        const QRegularExpressionMatch match = listening.match(m_output);
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            return true;
        }
    }
    return false;
}

void RelayProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_output += QString::fromUtf8(m_process.readAll());
}

QString RelayProcess::wsUrl() const
{
    return QStringLiteral("ws://127.0.0.1:%1/v1/sync").arg(m_port);
}

QString RelayProcess::httpBase() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}
