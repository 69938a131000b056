/*
 * Supplies what the attachment services take from outside. A single process-wide environment is
 * set by the shell, and resolution fills each empty field with the application's real clock,
 * monotonic clock, timer factory, network manager, blob store and outbox path. Credentials count
 * only when the keychain cache holds a usable key.
 */
#include "attachments/AttachmentEnvironment.h"

#include "attachments/AttachmentCache.h"
#include "foundation/AppPaths.h"
#include "foundation/AppSettings.h"
#include "foundation/Clock.h"
#include "sync/CloudSyncKeychain.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>

#include <chrono>

namespace {

// Time that never jumps with the wall clock, for "30 seconds since the last try".
class SteadyClock final : public Clock
{
public:
    qint64 nowMs() const override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

AttachmentEnvironment &sharedEnvironment()
{
    // This is a function-local static, so a setShared call made before any shared call, and every
    // shared call after it, act on one instance.
    static AttachmentEnvironment env;
    return env;
}

QNetworkAccessManager *applicationNetwork()
{
    // Owned by the application object, so it goes before Qt does.
    static QPointer<QNetworkAccessManager> network;
    // The QPointer turns null if the manager was destroyed with its parent, so a later call
    // creates a new manager instead of returning a dangling pointer.
    if (!network)
        network = new QNetworkAccessManager(QCoreApplication::instance());
    return network;
}

} // namespace

std::optional<CloudSyncCredentials> AttachmentEnvironment::credentials() const
{
    if (!keychain)
        return std::nullopt;
    std::optional<CloudSyncCredentials> found = keychain->loadCredentials();
    if (!found || !found->hasUsableKey())
        return std::nullopt;
    return found;
}

AttachmentEnvironment AttachmentEnvironment::resolved() const
{
    AttachmentEnvironment env = *this;
    if (!env.settings)
        env.settings = &AppSettings::shared();
    if (!env.clock)
        env.clock = &Clock::system();
    if (!env.steadyClock) {
        static const SteadyClock steady;
        env.steadyClock = &steady;
    }
    if (!env.makeTimer)
        env.makeTimer = [] { return OneShotTimer::create(); };
    if (!env.network)
        env.network = applicationNetwork();
    if (!env.store)
        env.store = [] { return AttachmentCache::shared(); };
    // When there is no application support folder, the outbox path stays empty.
    if (env.outboxFile.isEmpty()) {
        const QString support = AppPaths::applicationSupport();
        if (!support.isEmpty())
            env.outboxFile = support + QStringLiteral("/Narvelo/attachment-outbox.json");
    }
    return env;
}

void AttachmentEnvironment::setShared(const AttachmentEnvironment &env)
{
    sharedEnvironment() = env;
}

AttachmentEnvironment AttachmentEnvironment::shared()
{
    // The copy is resolved on every call, so fields left empty by setShared still fall back to the
    // real ones.
    return sharedEnvironment().resolved();
}
