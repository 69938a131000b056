/*
 * Decides when the sync engine connects again. later() arms the one-shot timer with the current
 * back-off and doubles the next one up to the cap, while now() is reached from the relay probe,
 * from the reachability signal or from a direct call, connects at once and resets the back-off.
 * Every path checks `ready` before it calls `connect`.
 */
#include "sync/SyncReconnect.h"

#include "sync/RelayProbe.h"

#include <QNetworkInformation>
#include <QObject>

#include <algorithm>

SyncReconnect::SyncReconnect(Waits waits, std::unique_ptr<OneShotTimer> timer, std::unique_ptr<RelayProbe> probe,
                             std::function<bool()> ready, std::function<void()> connect)
    : m_waits(waits)
    , m_backoffMs(waits.startMs)
    , m_timer(std::move(timer))
    , m_probe(std::move(probe))
    , m_ready(std::move(ready))
    , m_connect(std::move(connect))
{
}

SyncReconnect::~SyncReconnect() = default;

void SyncReconnect::connected()
{
    stopWatchingRelay();
    m_backoffMs = m_waits.startMs;
}

void SyncReconnect::later()
{
    const int delay = m_backoffMs;
    // With the default waits the delays run 1 000, 2 000, 4 000, 8 000, 16 000, 32 000, then 60
    // 000 each time, as 64 000 is capped.
    m_backoffMs = std::min(m_backoffMs * 2, m_waits.capMs);
    m_timer->start(std::chrono::milliseconds(delay), [this] {
        // `ready` is asked when the timer fires, not when it is armed, as the engine's state may
        // change during the wait.
        if (m_ready())
            m_connect();
    });
}

void SyncReconnect::watchRelay(const QUrl &endpoint)
{
    if (m_probe)
        m_probe->watch(endpoint, m_waits.probeMs, [this] { now(); });
}

void SyncReconnect::stopWatchingRelay()
{
    if (m_probe)
        m_probe->stop();
}

void SyncReconnect::now()
{
    if (!m_ready())
        return;
    m_backoffMs = m_waits.startMs;
    // A pending back-off is stopped so that it does not connect a second time.
    m_timer->stop();
    m_connect();
}

void SyncReconnect::followNetwork()
{
    // Destroying the old receiver disconnects its signal, so a second call leaves one connection.
    m_networkWatch.reset();
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        return;
    QNetworkInformation *info = QNetworkInformation::instance();
    if (!info)
        return;
    m_networkWatch = std::make_unique<QObject>();
    // m_networkWatch is the context object: once it is reset the lambda no longer runs. Only the
    // Online state reconnects.
    QObject::connect(info, &QNetworkInformation::reachabilityChanged, m_networkWatch.get(),
                     [this](QNetworkInformation::Reachability reachability) {
                         if (reachability == QNetworkInformation::Reachability::Online)
                             now();
                     });
}

void SyncReconnect::stop()
{
    m_timer->stop();
    m_networkWatch.reset();
    stopWatchingRelay();
}
