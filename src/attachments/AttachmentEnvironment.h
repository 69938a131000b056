#pragma once

#include "attachments/AttachmentBlobStore.h"
#include "foundation/OneShotTimer.h"
#include "attachments/AttachmentTransfer.h"
#include "sync/CloudSyncCredentials.h"

#include <QString>

#include <functional>
#include <optional>

class AppSettings;
class Clock;
class CloudSyncKeychain;
class QNetworkAccessManager;

// Everything the uploader and the downloader take from the outside world. An empty field
// means the application's real one; tests fill in temporary folders, manual clocks and
// timers, and their own credential cache.
struct AttachmentEnvironment
{
    CloudSyncKeychain *keychain = nullptr;     // the credential cache; none: not paired
    AppSettings *settings = nullptr;           // AppSettings::shared()
    const Clock *clock = nullptr;              // Clock::system(): outbox times
    const Clock *steadyClock = nullptr;        // a monotonic clock: the download throttle
    OneShotTimerFactory makeTimer;          // timers on the Qt event loop
    QNetworkAccessManager *network = nullptr;  // one manager for the application
    std::function<std::optional<AttachmentBlobStore>()> store; // AttachmentCache::shared()
    QString outboxFile;                        // "<app data>/Narvelo/attachment-outbox.json"
    int transferTimeoutMs = AttachmentTransfer::kDefaultTimeoutMs;

    // The cached credentials when they hold a usable key; never waits for the keychain.
    std::optional<CloudSyncCredentials> credentials() const;

    // This environment with every empty field replaced by the real one.
    AttachmentEnvironment resolved() const;

    // The environment of the shared uploader and downloader. The application shell sets it
    // at launch (with its credential cache) before it first asks for either service.
    static void setShared(const AttachmentEnvironment &env);
    static AttachmentEnvironment shared();
};
