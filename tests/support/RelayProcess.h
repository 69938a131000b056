#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A real narvelo-relay started on 127.0.0.1 with a free port, its database and blobs in a
// folder of the test. Tests talk to it over real sockets.
class RelayProcess
{
public:
    // `binary`: path of narvelo-relay; `dataDir`: folder for its database and blobs.
    RelayProcess(const QString &binary, const QString &dataDir, const QStringList &extraArguments = {});
    ~RelayProcess();

    // Starts the relay and waits (at most 15 s) until it reports its port.
    bool start();
    // SIGTERM and wait for a clean exit; the data stays for a restart.
    void stop();

    int port() const { return m_port; }
    QString wsUrl() const;   // "ws://127.0.0.1:<port>/v1/sync"
    QString httpBase() const; // "http://127.0.0.1:<port>"
    QString output() const { return m_output; }

private:
    QString m_binary;
    QString m_dataDir;
    QStringList m_extra;
    QString m_database;  // under scripts/with-test-postgres.sh: this relay's database
    QProcess m_process;
    QString m_output;
    int m_port = 0;
};
