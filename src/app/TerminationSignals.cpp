#include "app/TerminationSignals.h"

#include "foundation/Log.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The write end for the handler; -1 while no instance is installed.
volatile sig_atomic_t g_writeFd = -1;

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    if (g_writeFd != -1) {
        qCWarning(lcApp) << "[app] termination signals are already handled elsewhere";
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_fds) != 0) {
        qCWarning(lcApp) << "[app] no socket pair for the termination signals:" << std::strerror(errno);
        m_fds[0] = m_fds[1] = -1;
        return;
    }
    g_writeFd = m_fds[1];
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);

    struct sigaction action = {};
    action.sa_handler = &TerminationSignals::handle;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume: the rest of the application never sees EINTR.
    action.sa_flags = SA_RESTART;
    m_installed = true;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (::sigaction(kSignals[i], &action, &m_previous[i]) != 0) {
            qCWarning(lcApp) << "[app] cannot handle signal" << kSignals[i] << ":" << std::strerror(errno);
            m_installed = false;
        }
    }
}

TerminationSignals::~TerminationSignals()
{
    if (m_fds[1] == -1)
        return;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &m_previous[i], nullptr);
    g_writeFd = -1;
    delete m_notifier;
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

void TerminationSignals::handle(int signalNumber)
{
    // Only what is safe inside a signal handler: one write, errno left as it was. A full
    // socket drops the byte, which is harmless: a quit is already waiting to be read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    const int fd = g_writeFd;
    if (fd != -1) {
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void TerminationSignals::readPending()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t count = ::read(m_fds[0], bytes, sizeof bytes);
        if (count <= 0) {
            if (count < 0 && errno == EINTR)
                continue;
            return;
        }
        for (ssize_t i = 0; i < count; ++i) {
            qCInfo(lcApp).noquote() << "[app] signal" << int(bytes[i]) << "received: quitting";
            emit received(bytes[i]);
        }
    }
}
