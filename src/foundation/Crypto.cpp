/*
 * Wraps OpenSSL 3 hashing, keyed hashing, key derivation and authenticated encryption over
 * QByteArray. Each library handle is held by a unique_ptr with its own free functor, so a throw
 * from require() still releases it. Library failures become CryptoError, while aesGcmOpen reports
 * every failure as std::nullopt, because a wrong key or altered bytes is an expected outcome
 * there. The functions share no state between calls.
 */
#include "foundation/Crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>

namespace Crypto {

namespace {

// OpenSSL takes unsigned char pointers. This overload reads through constData, so a shared input
// array is never detached.
const unsigned char *bytes(const QByteArray &a)
{
    return reinterpret_cast<const unsigned char *>(a.constData());
}

// data() detaches a shared QByteArray, so output written through this pointer lands only in the
// caller's own buffer.
unsigned char *bytes(QByteArray &a)
{
    return reinterpret_cast<unsigned char *>(a.data());
}

// Deleters that let unique_ptr free each OpenSSL object on every exit path, including the
// exceptions thrown by require().
struct CipherCtxFree { void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); } };
struct MacFree { void operator()(EVP_MAC *m) const { EVP_MAC_free(m); } };
struct MacCtxFree { void operator()(EVP_MAC_CTX *c) const { EVP_MAC_CTX_free(c); } };
struct KdfFree { void operator()(EVP_KDF *k) const { EVP_KDF_free(k); } };
struct KdfCtxFree { void operator()(EVP_KDF_CTX *c) const { EVP_KDF_CTX_free(c); } };

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Turns a false result into CryptoError carrying `what`. The sealing, hashing and derivation paths
// check every OpenSSL call through it.
void require(bool ok, const char *what)
{
    if (!ok)
        throw CryptoError(what);
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    // A count of 0 returns the empty array without calling RAND_bytes.
    if (count > 0)
        require(RAND_bytes(bytes(out), count) == 1, "secure random source failed");
    return out;
}

QByteArray sha256(const QByteArray &data)
{
    QByteArray out(32, Qt::Uninitialized);
    unsigned int len = 0;
    // The length is checked as well as the status, so a digest shorter than 32 bytes is never
    // returned with an uninitialized tail.
    require(EVP_Digest(data.constData(), size_t(data.size()), bytes(out), &len, EVP_sha256(), nullptr) == 1
                && len == 32,
            "SHA-256 failed");
    return out;
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &data)
{
    // The HMAC algorithm is fetched from the default library context on every call and freed on
    // return.
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    require(mac != nullptr, "HMAC unavailable");
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    require(ctx != nullptr, "HMAC context failed");
    // The digest name is a writable array because the param constructor takes char*. A length of 0
    // makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    // An empty key is legal for HMAC; hand OpenSSL a valid pointer either way.
    static const unsigned char empty = 0;
    require(EVP_MAC_init(ctx.get(), key.isEmpty() ? &empty : bytes(key), size_t(key.size()), params) == 1,
            "HMAC init failed");
    require(EVP_MAC_update(ctx.get(), bytes(data), size_t(data.size())) == 1, "HMAC update failed");
    QByteArray out(32, Qt::Uninitialized);
    size_t len = 0;
    // As with SHA-256, both the status and the exact 32-byte length must hold.
    require(EVP_MAC_final(ctx.get(), bytes(out), &len, size_t(out.size())) == 1 && len == 32,
            "HMAC final failed");
    return out;
}

QByteArray hkdfSha256(const QByteArray &inputKey, const QByteArray &salt, const QByteArray &info,
                      int length)
{
    // HKDF expand yields at most 255 blocks of the 32-byte hash, so 8160 is accepted and 8161
    // throws.
    require(length > 0 && length <= 255 * 32, "HKDF length out of range");
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    require(kdf != nullptr, "HKDF unavailable");
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    require(ctx != nullptr, "HKDF context failed");
    char digest[] = "SHA256";
    // Copies give the writable pointers that the octet-string params take, without casting away
    // const. data() on a copy detaches it from the caller's array.
    QByteArray ikm = inputKey, s = salt, i = info;
    // Five slots: digest, key, optional salt, info and the end marker.
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.data(), size_t(ikm.size()));
    // An empty salt is left out rather than passed with zero length, so OpenSSL applies HKDF's
    // default salt.
    if (!s.isEmpty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, s.data(), size_t(s.size()));
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, i.data(), size_t(i.size()));
    params[n++] = OSSL_PARAM_construct_end();
    QByteArray out(length, Qt::Uninitialized);
    require(EVP_KDF_derive(ctx.get(), bytes(out), size_t(length), params) == 1, "HKDF failed");
    return out;
}

QByteArray aesGcmSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext,
                      const QByteArray &aad)
{
    // Sizes are checked before init, because the cipher reads exactly 32 key bytes and 12 nonce
    // bytes from these pointers.
    require(key.size() == kKeySize, "AES-256-GCM needs a 32-byte key");
    require(nonce.size() == kGcmNonceSize, "AES-GCM needs a 12-byte nonce");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    require(ctx != nullptr, "cipher context failed");
    require(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1,
            "AES-GCM init failed");
    int len = 0;
    // A null output pointer marks these bytes as authenticated-only data.
    if (!aad.isEmpty())
        require(EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) == 1,
                "AES-GCM aad failed");
    // GCM ciphertext is as long as the plaintext, so a 5-byte plaintext gives a 21-byte result.
    QByteArray out(plaintext.size() + kGcmTagSize, Qt::Uninitialized);
    int written = 0;
    if (!plaintext.isEmpty()) {
        require(EVP_EncryptUpdate(ctx.get(), bytes(out), &len, bytes(plaintext), int(plaintext.size())) == 1,
                "AES-GCM encrypt failed");
        written = len;
    }
    // Final writes after the bytes already produced, and its count is added so the tag lands right
    // after the last ciphertext byte.
    require(EVP_EncryptFinal_ex(ctx.get(), bytes(out) + written, &len) == 1, "AES-GCM final failed");
    written += len;
    require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, bytes(out) + written) == 1,
            "AES-GCM tag failed");
    // Trims the buffer to exactly the ciphertext plus the 16-byte tag.
    out.resize(written + kGcmTagSize);
    return out;
}

std::optional<QByteArray> aesGcmOpen(const QByteArray &key, const QByteArray &nonce,
                                     const QByteArray &ciphertextAndTag, const QByteArray &aad)
{
    // Malformed sizes return nullopt here, where seal throws. Input shorter than the tag cannot
    // hold one.
    if (key.size() != kKeySize || nonce.size() != kGcmNonceSize
        || ciphertextAndTag.size() < kGcmTagSize)
        return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1)
        return std::nullopt;
    int len = 0;
    if (!aad.isEmpty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) != 1)
        return std::nullopt;
    // For example, 21 bytes of input leave 5 ciphertext bytes and the last 16 as the tag.
    const int cipherLen = int(ciphertextAndTag.size()) - kGcmTagSize;
    QByteArray out(cipherLen, Qt::Uninitialized);
    int written = 0;
    if (cipherLen > 0) {
        if (EVP_DecryptUpdate(ctx.get(), bytes(out), &len, bytes(ciphertextAndTag), cipherLen) != 1)
            return std::nullopt;
        written = len;
    }
    // The tag is copied because SET_TAG takes a non-const pointer.
    QByteArray tag = ciphertextAndTag.right(kGcmTagSize);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) != 1)
        return std::nullopt;
    // Final checks the tag. On a mismatch the decrypted bytes are wiped before returning, so no
    // unauthenticated plaintext stays in memory.
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(out) + written, &len) != 1) {
        OPENSSL_cleanse(out.data(), size_t(out.size()));
        return std::nullopt;
    }
    out.resize(written + len);
    return out;
}

// Differing sizes return false at once, so only the content comparison takes equal time. Two empty
// arrays are equal without calling CRYPTO_memcmp.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    return a.isEmpty() || CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace Crypto
