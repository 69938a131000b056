#pragma once

#include "sync/SyncRecord.h"
#include "sync/SyncState.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

// Why a received record could not be opened. Both count alike and never leave the engine.
enum class SyncCryptoError {
    InvalidInput,         // a field is not strict Base64, the sealed bytes are shorter than
                          // the tag, or the id or order key could make the associated data
                          // ambiguous
    AuthenticationFailed, // a nonce that is not 12 bytes, or the sealed box was refused
};

// End-to-end sealing of one section record with AES-256-GCM under the pairing key. The
// associated data binds the body to its id, stamp, order key and liveness:
// "v1|" + id + "|" + updatedAt in decimal + "|" + orderKey + "|" + deleted in decimal.
// The record's `ciphertext` is the Base64 of the sealed bytes followed by the 16-byte tag
// (a tombstone is the tag alone), its `nonce` the Base64 of 12 fresh random bytes.
namespace SyncRecordSeal {

// Largest Base64 ciphertext a pushed record may carry.
inline constexpr qsizetype kMaxCiphertextBase64 = 1'048'576;

// The longest id and order key a received record may have; neither may contain "|" or a
// line break, so the "|"-joined associated data names exactly one record. Every new note
// goes to the top, so its key is a midpoint below the first key and keys grow by about a
// character every few notes: the order-key bound (the relay's too) must stay far beyond a
// lifetime of daily notes, or a long-kept journal would stop syncing.
inline constexpr qsizetype kMaxIdBytes = 256;
inline constexpr qsizetype kMaxOrderKeyBytes = 16384;

QByteArray associatedData(const QString &id, qint64 updatedAt, const QString &orderKey, qint64 deleted);

// Seals an outbox entry for `deviceId`. An empty `nonce` means a fresh random one. Nothing
// for a key that is not 32 bytes or a failing cipher.
std::optional<SyncRecordOp> seal(const OutboxEntry &entry, const QByteArray &key, const QString &deviceId,
                                 const QByteArray &nonce = {});

// Opens a received record. `deleted` is true exactly when the wire value is 1; the
// associated data uses the wire value's own digits. Invalid UTF-8 in the body becomes
// U+FFFD.
std::variant<DecryptedRecord, SyncCryptoError> open(const SyncRecord &record, const QByteArray &key);

} // namespace SyncRecordSeal
