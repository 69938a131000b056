/*
 * Seals an outbox entry into a pushable op and opens a received record, both with AES-GCM under
 * associated data built from the id, stamp, order key and deleted value. seal() maps the entry's
 * liveness to 1 or 0 and seals an empty body for a tombstone. open() checks the Base64, the tag
 * length, the id and the order key before the cipher runs, and it marks a record deleted only for
 * the wire value 1.
 */
#include "sync/SyncRecordSeal.h"

#include "foundation/Crypto.h"
#include "sync/StrictJson.h"

namespace SyncRecordSeal {

namespace {

bool unambiguous(const QString &field, qsizetype maxBytes)
{
    // The size is counted in UTF-8 bytes, not characters. Without the "|" check, id "x|5" at stamp
    // 7 would give the same bytes as id "x" at stamp 5 with an order key beginning "7|".
    return !field.contains(QLatin1Char('|')) && !field.contains(QLatin1Char('\n'))
        && !field.contains(QLatin1Char('\r')) && field.toUtf8().size() <= maxBytes;
}

} // namespace

QByteArray associatedData(const QString &id, qint64 updatedAt, const QString &orderKey, qint64 deleted)
{
    // Id "s1", stamp 1700, order key "m" and deleted 0 give "v1|s1|1700|m|0".
    return QByteArrayLiteral("v1|") + id.toUtf8() + '|' + QByteArray::number(updatedAt) + '|'
        + orderKey.toUtf8() + '|' + QByteArray::number(deleted);
}

std::optional<SyncRecordOp> seal(const OutboxEntry &entry, const QByteArray &key, const QString &deviceId,
                                 const QByteArray &nonce)
{
    if (key.size() != Crypto::kKeySize)
        return std::nullopt;
    // The same 1 or 0 goes into both the op and the associated data, so whoever opens the record
    // sees the digits it was sealed with.
    const qint64 deleted = entry.deleted ? 1 : 0;
    try {
        // Whichever nonce was used is the one sent in the op.
        const QByteArray n = nonce.isEmpty() ? Crypto::randomBytes(Crypto::kGcmNonceSize) : nonce;
        const QByteArray sealed = Crypto::aesGcmSeal(key, n, entry.deleted ? QByteArray() : entry.plaintext.toUtf8(),
                                                     associatedData(entry.id, entry.updatedAt, entry.orderKey, deleted));
        SyncRecordOp op;
        op.id = entry.id;
        op.updatedAt = entry.updatedAt;
        op.orderKey = entry.orderKey;
        op.deleted = deleted;
        op.deviceId = deviceId;
        op.nonce = QString::fromLatin1(n.toBase64());
        op.ciphertext = QString::fromLatin1(sealed.toBase64());
        return op;
    } catch (const Crypto::CryptoError &) {
        // Only CryptoError is caught here; any other exception passes on to the caller.
        return std::nullopt;
    }
}

std::variant<DecryptedRecord, SyncCryptoError> open(const SyncRecord &record, const QByteArray &key)
{
    const std::optional<QByteArray> nonce = StrictJson::base64(record.nonce);
    const std::optional<QByteArray> sealed = StrictJson::base64(record.ciphertext);
    // The order of the checks decides the error: bad Base64, a body shorter than the tag, or an
    // ambiguous id or key is InvalidInput, while a wrong nonce or key size is
    // AuthenticationFailed.
    if (!nonce || !sealed || sealed->size() < Crypto::kGcmTagSize || !unambiguous(record.id, kMaxIdBytes)
        || !unambiguous(record.orderKey, kMaxOrderKeyBytes))
        return SyncCryptoError::InvalidInput;
    if (nonce->size() != Crypto::kGcmNonceSize || key.size() != Crypto::kKeySize)
        return SyncCryptoError::AuthenticationFailed;
    const std::optional<QByteArray> plain = Crypto::aesGcmOpen(
        key, *nonce, *sealed, associatedData(record.id, record.updatedAt, record.orderKey, record.deleted));
    if (!plain)
        return SyncCryptoError::AuthenticationFailed;
    DecryptedRecord out;
    out.id = record.id;
    out.rev = record.rev;
    out.updatedAt = record.updatedAt;
    out.orderKey = record.orderKey;
    out.deleted = record.deleted == 1;
    out.plaintext = QString::fromUtf8(*plain);
    return out;
}

} // namespace SyncRecordSeal
