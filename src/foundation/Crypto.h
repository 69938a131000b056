#pragma once

#include <QByteArray>

#include <optional>
#include <stdexcept>

// Thin wrappers over OpenSSL 3. Keys and outputs are raw bytes.
namespace Crypto {

// Raised when the library itself fails (never for a wrong key on open, which is a
// normal outcome and gives std::nullopt).
class CryptoError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int kGcmNonceSize = 12;
inline constexpr int kGcmTagSize = 16;
inline constexpr int kKeySize = 32;

// Bytes from the system's secure random source. Throws CryptoError when the source
// fails: callers must never continue with weak or partial randomness.
QByteArray randomBytes(int count);

QByteArray sha256(const QByteArray &data);
QByteArray hmacSha256(const QByteArray &key, const QByteArray &data);
// HKDF-SHA-256 (extract and expand) giving `length` bytes.
QByteArray hkdfSha256(const QByteArray &inputKey, const QByteArray &salt, const QByteArray &info,
                      int length);

// AES-256-GCM. `seal` returns ciphertext followed by the 16-byte tag; throws CryptoError
// for a key that is not 32 bytes or a nonce that is not 12 bytes.
QByteArray aesGcmSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext,
                      const QByteArray &aad);
// Opens ciphertext-plus-tag. Any failure (wrong key, altered bytes, short input) gives
// std::nullopt and never a partial plaintext.
std::optional<QByteArray> aesGcmOpen(const QByteArray &key, const QByteArray &nonce,
                                     const QByteArray &ciphertextAndTag, const QByteArray &aad);

// Constant-time comparison of two byte strings (false when the sizes differ).
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);

} // namespace Crypto
