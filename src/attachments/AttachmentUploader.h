#pragma once

#include "attachments/AttachmentCarryOver.h"
#include "attachments/AttachmentEnvironment.h"
#include "attachments/AttachmentId.h"
#include "attachments/AttachmentOutbox.h"
#include "attachments/AttachmentTransfer.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

// The persistent upload queue. Imported attachments are queued by id; one pass at a time
// uploads the due entries in order, drops an entry once uploaded or when it can never be
// (its file is gone, the relay refuses it for good), and pushes the others back by a
// growing delay. The queue lives in "attachment-outbox.json" in the "Narvelo" folder of the
// application data, so entries left by the last run are retried at the next launch.
//
// An entry whose blob no longer hashes to its id is dropped only when the bytes also differ
// from the digest taken when it was queued: a new pairing changes the id key, never the
// attachment, and its upload must still reach the other devices.
//
// A discard or a change of sync space during a pass ends it: its entries stay queued for
// the pairing in place, so an upload that reached the old space is made again in the new.
//
// Being unpaired or refused as unauthorized only delays an entry: those are states of the
// pairing, not of the attachment, and dropping would lose it on every other device. A pass
// also starts when the credentials arrive or change.
class AttachmentUploader : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY pendingCountChanged)
public:
    // The application's uploader. The shell makes it at launch, after setting the shared
    // environment, so pending uploads resume without the user doing anything.
    static AttachmentUploader &shared();

    explicit AttachmentUploader(const AttachmentEnvironment &env = {}, QObject *parent = nullptr);
    ~AttachmentUploader() override;

    // Queues the blob `id` (with its extension) written into the blob store, or moves it to
    // the end with a fresh retry count; saves and schedules a pass. An invalid id is ignored.
    void enqueue(const QString &id, const std::optional<QString> &ext);
    // Queues every blob of `items` as enqueue() does, with one save of the queue file for
    // all of them. True when the file now holds every valid one; false when it could not
    // be saved (they stay queued in memory). A caller that is about to refer to the blobs
    // from the note relies on this: an upload lost in a crash loses the attachment on every
    // other device.
    bool enqueueAll(const QList<AttachmentId::Reference> &items);

    // Queues every attachment `note` refers to whose blob is in the store, ahead of a change
    // of sync space (see AttachmentCarryOver), each with a digest: the one the current
    // pairing's key vouches for, or the one it had when queued before, or else (an id made
    // in an earlier space still) that of its bytes as they are now. A reference without a
    // blob here is skipped.
    bool carryOver(const QString &note);

    int pendingCount() const { return int(m_entries.size()); }
    AttachmentOutbox::Entries entries() const { return m_entries; }
    bool isRunning() const { return m_running; }

    // Starts a pass over the due entries unless one runs or nothing can be uploaded now.
    void run();

signals:
    void pendingCountChanged();

private:
    struct Pass;

    using DigestFallback = std::function<std::optional<QString>(const AttachmentOutboxEntry &)>;
    bool enqueueAll(const QList<AttachmentId::Reference> &items, const DigestFallback &fallback);
    void setEntries(const AttachmentOutbox::Entries &entries);
    bool persist();
    std::optional<QString> queuedDigest(const AttachmentOutboxEntry &entry) const;
    void scheduleRun();
    void processNext(const std::shared_ptr<Pass> &pass);
    // Whether the credentials are still those the pass began with.
    bool isCurrentPairing(const Pass &pass) const;
    void finishEntry(const QString &id, const std::optional<AttachmentTransferError> &error);

    AttachmentEnvironment m_env;
    AttachmentOutbox::Entries m_entries;
    std::unique_ptr<OneShotTimer> m_timer;
    bool m_running = false;
    bool m_runQueued = false;
};
