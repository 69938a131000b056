/*
 * Checks the Crypto helpers against fixed known answers and against tampering: AES-256-GCM sealing
 * and opening, SHA-256, HMAC-SHA-256, HKDF-SHA-256, random bytes and constant-time comparison.
 * Seal returns the ciphertext followed by the tag, and open takes that same byte array back. Open
 * returns an empty optional when anything about its input does not check out. Wrong sizes show up
 * in two ways: seal and HKDF throw CryptoError, while open reports a bad key by returning nothing.
 */
#include "foundation/Crypto.h"

#include <gtest/gtest.h>

namespace {

// Turns a vector's hex text into bytes; an empty string gives an empty array.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

struct GcmVector
{
    const char *name, *key, *nonce, *plaintext, *aad, *ciphertext, *tag;
};

// Published AES-256-GCM test vectors (cases 13, 14 and 16 of the GCM submission).
const GcmVector kGcmVectors[] = {
    {"empty", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"one block", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000", "",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"with aad", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(Crypto, AesGcmKnownAnswers)
{
    for (const GcmVector &v : kGcmVectors) {
        SCOPED_TRACE(v.name);
        const QByteArray sealed = Crypto::aesGcmSeal(hex(v.key), hex(v.nonce), hex(v.plaintext), hex(v.aad));
        // The sealed bytes, in hex, must equal the expected ciphertext with the tag appended after
        // it.
        EXPECT_EQ(sealed.toHex(), QByteArray(v.ciphertext) + v.tag);
        const auto opened = Crypto::aesGcmOpen(hex(v.key), hex(v.nonce), sealed, hex(v.aad));
        ASSERT_TRUE(opened.has_value());
        // Opening the sealed bytes with the same key, nonce and aad must give back the plaintext.
        EXPECT_EQ(opened->toHex(), QByteArray(v.plaintext));
    }
}

TEST(Crypto, AesGcmOpenRefusesAnyAlteration)
{
    const QByteArray key = Crypto::randomBytes(32);
    const QByteArray nonce = Crypto::randomBytes(12);
    const QByteArray sealed = Crypto::aesGcmSeal(key, nonce, "journal line", "v1|head");

    QByteArray flipped = sealed;
    // Flips the lowest bit of the first ciphertext byte; the next lines flip one bit in the tag's
    // last byte instead.
    flipped[0] = char(flipped[0] ^ 1);
    QByteArray flippedTag = sealed;
    flippedTag[flippedTag.size() - 1] = char(flippedTag[flippedTag.size() - 1] ^ 1);

    EXPECT_FALSE(Crypto::aesGcmOpen(key, nonce, flipped, "v1|head"));
    EXPECT_FALSE(Crypto::aesGcmOpen(key, nonce, flippedTag, "v1|head"));
    EXPECT_FALSE(Crypto::aesGcmOpen(key, nonce, sealed, "v1|tail"));
    EXPECT_FALSE(Crypto::aesGcmOpen(Crypto::randomBytes(32), nonce, sealed, "v1|head"));
    // Fifteen bytes is shorter than the sixteen-byte tag alone, so this input cannot even hold a
    // tag.
    EXPECT_FALSE(Crypto::aesGcmOpen(key, nonce, sealed.left(15), "v1|head"));
    // A 16-byte key makes open return nothing rather than throw, unlike seal below.
    EXPECT_FALSE(Crypto::aesGcmOpen(key.left(16), nonce, sealed, "v1|head"));
    // The untouched input still opens, so each refusal above comes from its own alteration.
    EXPECT_EQ(Crypto::aesGcmOpen(key, nonce, sealed, "v1|head"), QByteArray("journal line"));
}

TEST(Crypto, SealRefusesWrongKeyOrNonceSize)
{
    EXPECT_THROW(Crypto::aesGcmSeal(QByteArray(16, 0), QByteArray(12, 0), "x", {}), Crypto::CryptoError);
    EXPECT_THROW(Crypto::aesGcmSeal(QByteArray(32, 0), QByteArray(16, 0), "x", {}), Crypto::CryptoError);
}

TEST(Crypto, HashAndMacKnownAnswers)
{
    EXPECT_EQ(Crypto::sha256("abc").toHex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // HMAC-SHA-256 test cases 1 and 2 of RFC 4231.
    EXPECT_EQ(Crypto::hmacSha256(QByteArray(20, '\x0b'), "Hi There").toHex(),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(Crypto::hmacSha256("Jefe", "what do ya want for nothing?").toHex(),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, HkdfRfc5869CaseOne)
{
    const QByteArray okm = Crypto::hkdfSha256(QByteArray(22, '\x0b'), hex("000102030405060708090a0b0c"),
                                              hex("f0f1f2f3f4f5f6f7f8f9"), 42);
    // Asking for 42 bytes gives 84 hex characters.
    EXPECT_EQ(okm.toHex(), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Crypto, HkdfRfc5869CaseThreeEmptySaltAndInfo)
{
    // An empty salt means a block of zeros, not "no extraction".
    const QByteArray okm = Crypto::hkdfSha256(QByteArray(22, '\x0b'), QByteArray(), QByteArray(), 42);
    EXPECT_EQ(okm.toHex(), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    EXPECT_THROW(Crypto::hkdfSha256(QByteArray(22, '\x0b'), {}, {}, 0), Crypto::CryptoError);
    // 255 * 32 = 8160 bytes is the most HKDF-SHA-256 can give, so 8161 must throw, as must the
    // zero length above.
    EXPECT_THROW(Crypto::hkdfSha256(QByteArray(22, '\x0b'), {}, {}, 255 * 32 + 1), Crypto::CryptoError);
}

TEST(Crypto, RandomBytesAndConstantTimeEquals)
{
    const QByteArray a = Crypto::randomBytes(32);
    EXPECT_EQ(a.size(), 32);
    // Two independent 32-byte draws are not expected to match.
    EXPECT_NE(a, Crypto::randomBytes(32));
    EXPECT_TRUE(Crypto::constantTimeEquals(a, a));
    // A prefix of a different length compares unequal; the next case flips only the top bit of the
    // last byte.
    EXPECT_FALSE(Crypto::constantTimeEquals(a, a.left(31)));
    QByteArray b = a;
    b[31] = char(b[31] ^ 0x80);
    EXPECT_FALSE(Crypto::constantTimeEquals(a, b));
}

} // namespace
