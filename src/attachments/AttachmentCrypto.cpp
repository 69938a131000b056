/*
 * seal and open fix the additional data to the attachment id. sealBox puts the nonce in front of
 * the cipher output, and openBox splits that nonce back off before opening.
 */
#include "attachments/AttachmentCrypto.h"

#include "foundation/Crypto.h"

namespace AttachmentCrypto {

QByteArray additionalData(const QString &id)
{
    return QByteArrayLiteral("v1|att|") + id.toUtf8();
}

QByteArray sealBox(const QByteArray &plaintext, const QByteArray &key, const QByteArray &nonce,
                   const QByteArray &aad)
{
    return nonce + Crypto::aesGcmSeal(key, nonce, plaintext, aad);
}

Opened openBox(const QByteArray &blob, const QByteArray &key, const QByteArray &aad)
{
    // Anything shorter than nonce plus tag is rejected before the cipher runs. An empty plaintext
    // seals to exactly 28 bytes, which passes.
    if (blob.size() < kOverhead)
        return {QByteArray(), AttachmentCryptoError::invalidInput};
    std::optional<QByteArray> plaintext =
        Crypto::aesGcmOpen(key, blob.left(Crypto::kGcmNonceSize), blob.mid(Crypto::kGcmNonceSize), aad);
    if (!plaintext)
        return {QByteArray(), AttachmentCryptoError::authenticationFailed};
    return {std::move(*plaintext), std::nullopt};
}

QByteArray seal(const QByteArray &plaintext, const QByteArray &encKey, const QString &id)
{
    return sealBox(plaintext, encKey, Crypto::randomBytes(Crypto::kGcmNonceSize), additionalData(id));
}

Opened open(const QByteArray &blob, const QByteArray &encKey, const QString &id)
{
    return openBox(blob, encKey, additionalData(id));
}

} // namespace AttachmentCrypto
