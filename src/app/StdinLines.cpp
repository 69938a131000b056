/*
 * Turns standard input into lines: a socket notifier on descriptor 0 calls readInput whenever data
 * is ready, and readInput buffers the bytes and emits lineRead for each complete line.
 */
#include "app/StdinLines.h"

#include <QSocketNotifier>

#include <cerrno>

#include <unistd.h>

StdinLines::StdinLines(QObject *parent) : QObject(parent)
{
    m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StdinLines::readInput);
}

void StdinLines::readInput()
{
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // End of input, or a read error other than EINTR, disables the notifier for good; a last line
    // without a line break is never emitted.
    if (count <= 0) {
        if (count < 0 && errno == EINTR)
            return;
        // End of input: nothing more will come.
        m_notifier->setEnabled(false);
        return;
    }
    // Bytes after the last line break stay in m_pending until a later read completes them.
    m_pending.append(buffer, count);
    qsizetype newline;
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(newline);
        m_pending.remove(0, newline + 1);
        emit lineRead(line);
    }
}
