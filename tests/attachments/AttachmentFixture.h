#pragma once

#include "attachments/AttachmentBlobStore.h"
#include "attachments/AttachmentEnvironment.h"
#include "foundation/OneShotTimer.h"
#include "attachments/AttachmentTransferError.h"
#include "foundation/AppSettings.h"
#include "foundation/Clock.h"
#include "sync/CloudSyncCredentials.h"
#include "attachments/AttachmentOutbox.h"
#include "sync/CloudSyncKeychain.h"
#include "sync/KeychainBackend.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QString>

#include <functional>
#include <memory>
#include <ostream>

// Readable failures for the error type.
void PrintTo(const AttachmentTransferError &error, std::ostream *out);

// One device of a test: its own folder, settings, clocks, timers, credential cache, blob
// store and outbox file.
struct TestDevice
{
    TestDevice();

    // Stores the credentials in this device's cache, as pairing does.
    void pair(const CloudSyncCredentials &credentials);
    // Writes `bytes` into the blob store as the editor's import does; returns the id.
    QString importBlob(const QByteArray &bytes, const std::optional<QString> &ext);

    AttachmentEnvironment environment();

    // The last timer a service made.
    ManualOneShotTimer *timer() const { return m_timers.isEmpty() ? nullptr : m_timers.last(); }

    QString root;
    AppSettings settings;
    ManualClock clock;
    ManualClock steadyClock{0};
    MemoryKeychain memory;
    CloudSyncKeychain keychain;
    QNetworkAccessManager network;
    AttachmentBlobStore store;
    bool hasStore = true;
    QString outboxFile;
    int transferTimeoutMs = 20'000;

private:
    QList<ManualOneShotTimer *> m_timers;
};

namespace AttachmentTest {

// Runs the event loop until `done` holds; false when it still does not after `maxMs`
// (a guard against hanging, never a measure of speed).
bool waitUntil(const std::function<bool()> &done, int maxMs = 20'000);
// Lets every event already queued run.
void settle();

QByteArray randomBytes(int size);

// The entries with their content digests left out, for comparing queue order, attempts
// and times with entries written out by hand.
AttachmentOutbox::Entries withoutDigests(AttachmentOutbox::Entries entries);

// The permission bits of `path` as the system stores them (st_mode & 0777); -1 when it
// cannot be read.
int fileMode(const QString &path);

} // namespace AttachmentTest
