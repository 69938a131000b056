#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>
#include <optional>

// The last version of one record that this device knows the relay holds, or is about to
// hold: local changes enter the shadow when they are queued.
struct ShadowEntry
{
    QString bodyHash; // SyncBodyHash::hash of the record's text
    qint64 updatedAt = 0;
    QString orderKey;
    bool deleted = false;

    bool operator==(const ShadowEntry &) const = default;
};

// One change waiting to be pushed. The plaintext is kept unencrypted, like the note
// itself, so the state file is written owner-only.
struct OutboxEntry
{
    QString id;
    qint64 updatedAt = 0;
    QString orderKey;
    bool deleted = false;
    QString plaintext; // the section's Markdown with its header line; "" for a tombstone

    bool operator==(const OutboxEntry &) const = default;
};

// Everything the sync core remembers between runs. Stored as "cloudsync-state.json":
// {"shadow": {id: {bodyHash, updatedAt, orderKey, deleted}}, "outbox": [{id, updatedAt,
// orderKey, deleted, plaintext}], "lastServerRev", "maxAcceptedRev", "maxSeenUpdatedAt",
// "baseRevs": {id: rev}, "baseRevsPartial"} with JSON booleans for `deleted` (the wire
// uses 0/1 instead).
struct SyncState
{
    // Ordered by id, so every walk over it is the same on every run.
    std::map<QString, ShadowEntry> shadow;
    // Push order; at most one entry per id.
    QList<OutboxEntry> outbox;
    // The relay revision up to which records were taken in (the `since` of a hello).
    qint64 lastServerRev = 0;
    // The highest revision the relay gave to this device's own accepted pushes.
    qint64 maxAcceptedRev = 0;
    // The logical clock: the largest stamp issued or received; new changes come after it.
    qint64 maxSeenUpdatedAt = 0;
    // The relay revision of each record's last version agreed with the relay (taken in,
    // or a push of this device it accepted): the base a push of the record names, so that
    // the relay refuses it when another device wrote the record since.
    std::map<QString, qint64> baseRevs;
    // Read from a file written before revisions were kept: a record missing from baseRevs
    // may still be one this device held, so it is pushed without a base (the relay's
    // older rule) until its revision is learnt.
    bool baseRevsPartial = false;

    bool operator==(const SyncState &) const = default;

    static SyncState empty() { return {}; }

    // Compact JSON; every key and field is always written.
    QByteArray toJson() const;
    // Fails as a whole on anything that is not the form above. `maxAcceptedRev` may be
    // absent or null (files written before it existed) and then reads as 0; so may
    // `baseRevs`, which then reads as empty and partial.
    static std::optional<SyncState> fromJson(const QByteArray &json);
};
