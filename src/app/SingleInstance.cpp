/*
 * Decides at launch whether this process owns a data folder. claim tries the folder's lock file;
 * when it gets it, listen opens a local server under serverName's name, and when a live process
 * holds it, handOver connects to that server, sends the request line and waits for the answer
 * line. On the owner's side, answer replies to each exact request and emits activationRequested.
 * The lock and the server stay held while the object lives, so it has to last as long as the run.
 */
#include "app/SingleInstance.h"

#include "foundation/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <unistd.h>

namespace {

// Both sides compare whole lines including the line break, which readLine keeps.
constexpr QByteArrayView kRequest = "activate\n";
constexpr QByteArrayView kAnswer = "ok\n";
// A launch that finds the folder taken tries again this often while the owner is still
// opening its socket.
constexpr int kRetryMs = 100;

} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , m_folder(dataFolder)
    , m_lock(QDir(dataFolder).filePath(QString::fromLatin1(kLockName)))
{
    // Only a vanished owner makes a lock stale, however long the owner has been running.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::serverName(const QString &dataFolder)
{
    const QFileInfo info(dataFolder);
    // The canonical path resolves symbolic links, so two spellings of one folder share a socket;
    // it is empty for a path that does not exist, and the cleaned absolute path stands in.
    const QString canonical = info.canonicalFilePath();
    const QString path = canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
    // The name carries the user id and the first 24 hex digits of the path's SHA-256, so it stays
    // short and differs per user and per folder.
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("narvelo-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest));
}

QString SingleInstance::silentOwnerText()
{
    return QStringLiteral("Narvelo はすでに起動していますが、応答がありません。しばらく待ってからもう一度開いてください。");
}

SingleInstance::Claim SingleInstance::claim()
{
    // mkpath also creates the folder on a first run; an empty folder name or a failed creation
    // leaves the launch unguarded.
    if (m_folder.isEmpty() || !QDir().mkpath(m_folder))
        return Claim::unavailable;
    // A lock left by a process that is gone is removed and taken here.
    if (m_lock.tryLock(0)) {
        listen();
        return Claim::owner;
    }
    // LockFailedError means another live process holds the lock; any other error means the lock
    // cannot be used at all, and the launch is not blocked by it.
    if (m_lock.error() != QLockFile::LockFailedError) {
        qCWarning(lcApp).noquote() << "[app] the data folder's lock file cannot be written:" << m_lock.fileName();
        return Claim::unavailable;
    }
    return handOver();
}

void SingleInstance::listen()
{
    const QString name = serverName(m_folder);
    // A socket file left by a crashed owner; this process holds the lock, so it is no one's.
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    // UserAccessOption limits the socket to the same user.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
    // A failed listen is only logged: this process stays the owner, and later launches wait out
    // their deadline and end as ownerSilent.
    if (!m_server->listen(name))
        qCWarning(lcApp).noquote() << "[app] a second launch cannot reach this one:" << m_server->errorString();
}

void SingleInstance::answer()
{
    // Drains every pending connection, since one newConnection signal can stand for several.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A partial request stays buffered until the next readyRead brings the rest of the
            // line.
            if (!socket->canReadLine())
                return;
            // Anything but the exact request line drops the connection without bringing the window
            // forward.
            if (socket->readLine() != kRequest.toByteArray()) {
                socket->abort();
                return;
            }
            socket->write(kAnswer.toByteArray());
            socket->flush();
            // The socket is left open here; it deletes itself once the other side disconnects.
            emit activationRequested();
        });
    }
}

SingleInstance::Claim SingleInstance::handOver()
{
    // Every object is local and the lambdas capture them by reference, which holds because they
    // only run inside loop.exec below.
    QLocalSocket socket;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    bool answered = false;
    const QString name = serverName(m_folder);

    connect(&socket, &QLocalSocket::connected, &loop, [&socket] { socket.write(kRequest.toByteArray()); });
    connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
        if (socket.canReadLine() && socket.readLine() == kAnswer.toByteArray()) {
            answered = true;
            loop.quit();
        }
    });
    // The owner may still be opening its socket: try again until the deadline.
    QTimer retry;
    retry.setSingleShot(true);
    connect(&retry, &QTimer::timeout, &loop, [&] { socket.connectToServer(name); });
    // Each failed connect, for example no server yet, schedules another try 100 ms later; the loop
    // ends only on the answer or the deadline, and errors after an answer start no retry.
    connect(&socket, &QLocalSocket::errorOccurred, &loop, [&](QLocalSocket::LocalSocketError) {
        if (!answered)
            retry.start(kRetryMs);
    });

    deadline.start(kAnswerTimeoutMs);
    // The first connect is queued, so it runs after exec has started the loop that its signals
    // quit.
    QTimer::singleShot(0, &loop, [&] { socket.connectToServer(name); });
    loop.exec();
    retry.stop();
    socket.abort();
    if (answered)
        return Claim::handedOver;
    // Reaching here means kAnswerTimeoutMs passed without the answer line.
    qCWarning(lcApp).noquote() << "[app] the running application holding" << m_folder << "did not answer";
    return Claim::ownerSilent;
}
