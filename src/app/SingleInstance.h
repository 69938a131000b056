#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// One running application per data folder: two windows on one store would mean two editors
// overwriting each other's saves, and two sync engines under one device id.
//
// The first launch holds a lock file in the data folder for as long as it runs and listens
// on a local socket named after the folder. A later launch with the same folder finds the
// lock held, asks the running one over that socket to bring its window to the front, and
// ends without opening anything. A lock whose process is gone (a crashed or killed run) is
// taken over: the lock holds no time limit, only the owner's process id.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Claim {
        // This process owns the folder: start the application.
        owner,
        // The running application took the request to come to the front: end quietly.
        handedOver,
        // Another process holds the folder but did not answer (still starting, or hung):
        // end without opening the store.
        ownerSilent,
        // The lock file cannot be written (an unwritable folder): start anyway, as the
        // store will tell the user what is wrong with the folder.
        unavailable,
    };

    static constexpr char kLockName[] = "narvelo.lock";
    // How long a later launch waits for the running one's answer.
    static constexpr int kAnswerTimeoutMs = 5000;

    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the folder or hands over to its owner. The wait for the owner's answer runs the
    // event loop, so both sides may live in one process (tests).
    Claim claim();

    // The socket name of a data folder: the same folder gives the same name.
    static QString serverName(const QString &dataFolder);
    // The Japanese line a launch that could not hand over prints before it ends.
    static QString silentOwnerText();

signals:
    // A later launch asked this one to come to the front.
    void activationRequested();

private:
    Claim handOver();
    void listen();
    void answer();

    QString m_folder;
    QLockFile m_lock;
    QLocalServer *m_server = nullptr;
};
