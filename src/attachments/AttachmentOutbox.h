#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>

// One attachment waiting for its upload.
struct AttachmentOutboxEntry
{
    QString id;
    std::optional<QString> ext; // sanitized; absent for a blob without extension
    qint64 attempts = 0;        // failed uploads so far
    qint64 nextAttemptAt = 0;   // ms since 1970 (UTC) before which it is not tried
    // Lower-case hex SHA-256 of the blob when it was queued and matched its id. It tells a
    // blob damaged on disk from one whose id was made under an earlier pairing's key,
    // which no longer hashes to it after a change of sync space but is still the right
    // attachment for the devices that see its reference.
    std::optional<QString> sha256 = std::nullopt;

    bool operator==(const AttachmentOutboxEntry &) const = default;
};

// The rules of the upload queue, as pure functions over the entry list, and its file
// "attachment-outbox.json": a compact JSON array of
// {"id","ext","attempts","nextAttemptAt","sha256"} ("ext" and "sha256" left out when absent).
namespace AttachmentOutbox {

// Retry delays by the attempts before the failure; the last one repeats.
inline constexpr std::array<qint64, 6> kBackoffMs = {5'000, 15'000, 60'000, 300'000, 900'000, 3'600'000};
inline constexpr qint64 kMinTimerMs = 1'000;

using Entries = QList<AttachmentOutboxEntry>;

// The list without that id, with a fresh entry (0 attempts, due now) at the end.
Entries enqueue(const Entries &entries, const QString &id, const std::optional<QString> &ext,
                const std::optional<QString> &sha256 = std::nullopt);

// The form of `sha256`: 64 lower-case hex digits of the SHA-256 of `bytes`.
QString contentDigest(const QByteArray &bytes);
// The list without that id.
Entries complete(const Entries &entries, const QString &id);
// That id's entries pushed back by the delay for their attempts (a negative count counts
// as 0), then counted as one more attempt; the order is kept.
Entries deferAfterFailure(const Entries &entries, const QString &id, qint64 nowMs);
// The entries due at `nowMs` (equality included), in queue order.
Entries due(const Entries &entries, qint64 nowMs);
// How long to wait for the earliest entry: at least one second; absent for an empty list.
std::optional<qint64> waitMs(const Entries &entries, qint64 nowMs);

// A valid id and, when present, an extension already in its sanitized form; only such
// entries are queued, loaded or stored (the id becomes a file name).
bool isValid(const AttachmentOutboxEntry &entry);

QByteArray encode(const Entries &entries);
// Entry by entry: a malformed or invalid entry is dropped and the others kept (a digest
// that is not 64 lower-case hex digits is left out); text that is not a JSON array gives
// an empty list.
Entries decode(const QByteArray &json);

} // namespace AttachmentOutbox
