#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

enum class AttachmentCryptoError {
    invalidInput,         // shorter than nonce and tag together
    authenticationFailed, // anything else: wrong key, wrong id, altered bytes
};

// Attachments leave the device only as sealed blobs: nonce (12 bytes), ciphertext (as long
// as the plaintext), tag (16 bytes), AES-256-GCM under the attachment key with the
// additional data "v1|att|" + id, so a blob stored under one id cannot pass as another.
namespace AttachmentCrypto {

inline constexpr int kOverhead = 28;

struct Opened
{
    QByteArray plaintext;                       // empty unless ok()
    std::optional<AttachmentCryptoError> error; // absent on success

    bool ok() const { return !error; }
};

// Seals under a fresh random nonce. Throws Crypto::CryptoError when the random source or
// the cipher fails (never seals under a weak nonce).
QByteArray seal(const QByteArray &plaintext, const QByteArray &encKey, const QString &id);

// Opens a blob; never returns a partial plaintext.
Opened open(const QByteArray &blob, const QByteArray &encKey, const QString &id);

QByteArray additionalData(const QString &id);

// The layout around the cipher with a given nonce and additional data; `seal` and `open`
// are these with the id's additional data. Exposed for known-answer tests.
QByteArray sealBox(const QByteArray &plaintext, const QByteArray &key, const QByteArray &nonce,
                   const QByteArray &aad);
Opened openBox(const QByteArray &blob, const QByteArray &key, const QByteArray &aad);

} // namespace AttachmentCrypto
