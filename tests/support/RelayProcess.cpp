#include "support/RelayProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>

RelayProcess::RelayProcess(const QString &binary, const QString &dataDir, const QStringList &extraArguments)
    : m_binary(binary)
    , m_dataDir(dataDir)
    , m_extra(extraArguments)
{
    // Merged channels put stderr into the stream start() reads, so the LISTENING line is found on
    // either stream and output() holds both.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

RelayProcess::~RelayProcess()
{
    // Ends a relay that is still running, so no child outlives the object.
    stop();
}

bool RelayProcess::start()
{
    QDir().mkpath(m_dataDir + QStringLiteral("/blobs"));
    m_output.clear();
    // Reset so that a failed restart does not report the previous run's port.
    m_port = 0;
    QStringList extra = m_extra;
    // Under scripts/with-test-postgres.sh every relay keeps its data in a database of its own
    // in the private cluster (created on its first start, kept for a restart).
    const QString postgres = qEnvironmentVariable("NARVELO_TEST_RELAY_POSTGRES");
    if (!postgres.isEmpty()) {
        // The database is created once per object; a later start() reuses it, which keeps the data
        // across a restart.
        if (m_database.isEmpty()) {
            static int count = 0;
            // The process id plus a counter shared by all instances keeps names apart between
            // relays in one run and between test processes, e.g. relay_4312_2.
            m_database = QStringLiteral("relay_%1_%2").arg(QCoreApplication::applicationPid()).arg(++count);
            const int created = QProcess::execute(QStringLiteral("psql"),
                                                  {QStringLiteral("-q"), QStringLiteral("-h"), postgres,
                                                   QStringLiteral("-U"), QStringLiteral("narvelo"),
                                                   QStringLiteral("-d"), QStringLiteral("postgres"),
                                                   QStringLiteral("-c"), QStringLiteral("CREATE DATABASE ") + m_database});
            if (created != 0)
                return false;
        }
        // These arguments go in extra, which is placed after the built-in --db that names the
        // SQLite file.
        extra << QStringLiteral("--db")
              << QStringLiteral("postgresql://narvelo@/%1?host=%2").arg(m_database, postgres);
    }
    // Port 0 lets the relay pick a free port, which is then read back from its output.
    m_process.start(m_binary, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                          QStringLiteral("--port"), QStringLiteral("0"),
                                          QStringLiteral("--db"), m_dataDir + QStringLiteral("/relay.sqlite"),
                                          QStringLiteral("--blob-dir"), m_dataDir + QStringLiteral("/blobs")}
                                  + extra);
    if (!m_process.waitForStarted(5000))
        return false;
    static const QRegularExpression listening(QStringLiteral("LISTENING [^:\\s]+:(\\d+)"));
    const QDeadlineTimer deadline(15000);
    // Stops early if the relay exits; start then returns false, and the output gathered so far
    // stays available for the test's message.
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
    // Terminate first for a clean exit; kill only when the relay has not ended within 10 s.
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
