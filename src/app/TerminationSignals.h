#pragma once

#include <QObject>

#include <array>
#include <csignal>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a desktop session ending, systemctl, a package upgrade,
// kill, Ctrl+C, a closed terminal) into `received` on the GUI thread, so that the
// application ends through its normal quit sequence instead of dying with the typed text
// still in memory.
//
// The handler only writes the signal number into one end of a socket pair; a
// QSocketNotifier on the other end reads it on the event loop. A signal that arrives before
// the event loop runs waits in the socket and is delivered once it runs.
//
// One instance at a time; the destructor restores the dispositions found at construction.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    static constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // False when the socket pair or a handler could not be set up (the reason was logged);
    // the signals then keep their previous effect.
    bool isInstalled() const { return m_installed; }

signals:
    void received(int signalNumber);

private:
    static void handle(int signalNumber);
    void readPending();

    int m_fds[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
    std::array<struct sigaction, kSignals.size()> m_previous{};
    bool m_installed = false;
};
