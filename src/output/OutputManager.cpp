/*
 * Holds the state both managers share: a settings-backed enabled switch, setters that emit their
 * notify signal only on change, the destination check that applies its warning, and guards around
 * the debounce timer. The environment is resolved once, and the destination, timer and queue are
 * built from that resolved copy.
 */
#include "output/OutputManager.h"

#include "foundation/AppSettings.h"

OutputManager::OutputManager(const QString &enabledKey, bool enabledByDefault, const QString &folderKey,
                             DestinationFolder::Policy policy, DestinationFolder::Warnings warnings,
                             const OutputEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_env(env.resolved())
    , m_destination(folderKey, policy, std::move(warnings), m_env)
    , m_enabledKey(enabledKey)
    , m_enabledByDefault(enabledByDefault)
    , m_timer(m_env.makeTimer())
    , m_queue(std::make_unique<CoalescingRunQueue>(m_env.makeRunner()))
{
}

OutputManager::~OutputManager() = default;

bool OutputManager::isEnabled() const
{
    return m_env.settings->boolean(m_enabledKey, m_enabledByDefault);
}

void OutputManager::storeEnabled(bool on)
{
    m_env.settings->setValue(m_enabledKey, on);
}

void OutputManager::setLastError(const QString &error)
{
    // Equal values emit nothing, so listeners hear only real changes.
    if (m_lastError == error)
        return;
    m_lastError = error;
    emit lastErrorChanged();
}

void OutputManager::setDestinationDisplayPath(const QString &path)
{
    if (m_destinationDisplayPath == path)
        return;
    m_destinationDisplayPath = path;
    emit destinationDisplayPathChanged();
}

DestinationFolder::Use OutputManager::useDestination()
{
    const DestinationFolder::Use use = m_destination.useStored(m_destination.storedPath());
    applyWarning(use.warning);
    return use;
}

void OutputManager::applyWarning(const std::optional<QString> &warning)
{
    // An empty optional keeps the warning; an empty string clears it and emits once.
    if (!warning || *warning == m_destinationWarning)
        return;
    m_destinationWarning = *warning;
    emit destinationWarningChanged();
}

void OutputManager::schedule(std::chrono::milliseconds delay, OneShotTimer::Callback callback)
{
    // m_latestContent is unset until a text is handed in; an empty text that was handed in still
    // schedules.
    if (!m_latestContent)
        return;
    m_timer->start(delay, std::move(callback));
}

bool OutputManager::takePendingWrite()
{
    // The stop happens only when a wait is active, so the result tells the caller whether a wait
    // was cancelled.
    if (!m_timer->isActive())
        return false;
    m_timer->stop();
    return true;
}
