/*
 * Checks AttachmentCrypto's sealed blob: the nonce, then the ciphertext, then a 16-byte tag, with
 * the attachment id bound in as additional data. sealBox takes an explicit nonce, so known answers
 * can be compared byte for byte, while seal draws a fresh nonce. openBox and open reverse them and
 * return an Opened whose error separates malformed input from failed authentication. The later
 * tests cover nonce freshness, wrong ids and keys, blobs that are too short and single-bit
 * tampering.
 */
#include "attachments/AttachmentCrypto.h"

#include "foundation/Crypto.h"

#include <gtest/gtest.h>

namespace {

// kId is the id AttachmentIdTest expects AttachmentId::compute to give for "hello attachment".
// kOtherId differs only in its first hex digit, so the wrong-id case changes the additional data
// by one character.
const QString kId = QStringLiteral("075f5b6691b8d9f0ec2989aba3fa2c51");
const QString kOtherId = QStringLiteral("175f5b6691b8d9f0ec2989aba3fa2c51");

QByteArray key()
{
    // These are the same 32 bytes that AttachmentIdTest expects AttachmentKeys::encKey to derive
    // from key data 0..31, so the tests run under a key the app itself would derive.
    return QByteArray::fromHex("c276c60e03b35b091aaa76c60d2355b1afb42fd31f869b171e1333d2323e773a");
}

// NIST AES-256-GCM test cases 13, 14 and 16 (96-bit IV): the layout puts the nonce
// first and the tag last, and opens what it seals.
TEST(AttachmentCryptoTest, KnownAnswersOfTheSealedLayout)
{
    // Empty strings decode to empty arrays, so the first row seals an empty plaintext with no
    // additional data and its blob holds only the nonce and the tag.
    const struct
    {
        const char *key, *nonce, *plaintext, *aad, *ciphertext, *tag;
    } rows[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
         "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.ciphertext);
        const QByteArray k = QByteArray::fromHex(row.key), nonce = QByteArray::fromHex(row.nonce);
        const QByteArray plaintext = QByteArray::fromHex(row.plaintext), aad = QByteArray::fromHex(row.aad);
        const QByteArray expected = nonce + QByteArray::fromHex(row.ciphertext) + QByteArray::fromHex(row.tag);
        // Comparing hex strings makes a failure print readably instead of as raw bytes.
        EXPECT_EQ(AttachmentCrypto::sealBox(plaintext, k, nonce, aad).toHex(), expected.toHex());
        // This opens the expected bytes rather than sealBox's output, so openBox is checked even
        // if sealBox is wrong.
        const AttachmentCrypto::Opened opened = AttachmentCrypto::openBox(expected, k, aad);
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(opened.plaintext, plaintext);
    }
}

// The additional data binds the blob to "v1|att|" + id; the expected blob was made with
// Python's cryptography package.
TEST(AttachmentCryptoTest, KnownAnswerWithTheIdAsAdditionalData)
{
    EXPECT_EQ(AttachmentCrypto::additionalData(kId), QByteArray("v1|att|") + kId.toLatin1());
    const QByteArray nonce = QByteArray::fromHex("000102030405060708090a0b");
    // The 44 bytes are the 12-byte nonce, 16 bytes of ciphertext for the 16-character plaintext,
    // and the 16-byte tag.
    const QByteArray expected = QByteArray::fromHex(
        "000102030405060708090a0b628966b5f93017525312851c41b57e035907018cb0616ab23d28a751c6dee93e");
    EXPECT_EQ(AttachmentCrypto::sealBox("hello attachment", key(), nonce, AttachmentCrypto::additionalData(kId)),
              expected);
    // open builds the additional data from the id itself, so success here shows it uses the same
    // bytes as additionalData(kId).
    const AttachmentCrypto::Opened opened = AttachmentCrypto::open(expected, key(), kId);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.plaintext, "hello attachment");
}

TEST(AttachmentCryptoTest, SealsFreshAndOpensOnlyUnderItsId)
{
    const QByteArray plaintext = "a picture, more or less";
    const QByteArray first = AttachmentCrypto::seal(plaintext, key(), kId);
    const QByteArray second = AttachmentCrypto::seal(plaintext, key(), kId);
    // The 28 extra bytes are the 12-byte nonce plus the 16-byte tag, because the ciphertext keeps
    // the plaintext's length.
    EXPECT_EQ(first.size(), plaintext.size() + 28);
    EXPECT_NE(first, second); // fresh nonces
    EXPECT_EQ(AttachmentCrypto::open(first, key(), kId).plaintext, plaintext);
    EXPECT_EQ(AttachmentCrypto::open(second, key(), kId).plaintext, plaintext);

    const AttachmentCrypto::Opened wrongId = AttachmentCrypto::open(first, key(), kOtherId);
    EXPECT_EQ(wrongId.error, AttachmentCryptoError::authenticationFailed);
    EXPECT_TRUE(wrongId.plaintext.isEmpty());
    // A random key fails with the same error as a wrong id, so the caller cannot tell the two
    // apart.
    EXPECT_EQ(AttachmentCrypto::open(first, Crypto::randomBytes(32), kId).error,
              AttachmentCryptoError::authenticationFailed);

    // The shortest blob: an empty plaintext.
    const QByteArray empty = AttachmentCrypto::seal(QByteArray(), key(), kId);
    ASSERT_EQ(empty.size(), 28);
    const AttachmentCrypto::Opened openedEmpty = AttachmentCrypto::open(empty, key(), kId);
    EXPECT_TRUE(openedEmpty.ok());
    EXPECT_TRUE(openedEmpty.plaintext.isEmpty());
}

TEST(AttachmentCryptoTest, ShortOrRandomBlobsDoNotOpen)
{
    // At 27 bytes the blob is one byte short of nonce plus tag, so it is rejected as invalidInput
    // without any decryption. An empty blob is rejected the same way.
    EXPECT_EQ(AttachmentCrypto::open(QByteArray(27, 'x'), key(), kId).error, AttachmentCryptoError::invalidInput);
    EXPECT_EQ(AttachmentCrypto::open(QByteArray(), key(), kId).error, AttachmentCryptoError::invalidInput);
    // Random blobs of 28 bytes or more have a valid shape, so they reach the tag check and fail
    // there instead.
    EXPECT_EQ(AttachmentCrypto::open(Crypto::randomBytes(28), key(), kId).error,
              AttachmentCryptoError::authenticationFailed);
    EXPECT_EQ(AttachmentCrypto::open(Crypto::randomBytes(100), key(), kId).error,
              AttachmentCryptoError::authenticationFailed);
}

TEST(AttachmentCryptoTest, EveryFlippedBitFailsToOpen)
{
    const QByteArray sealed = AttachmentCrypto::seal("tiny", key(), kId);
    // "tiny" seals to 4 + 28 = 32 bytes, giving 256 single-bit alterations across the nonce,
    // ciphertext and tag. ASSERT stops at the first one that opens, and the message names its byte
    // and bit.
    for (qsizetype byte = 0; byte < sealed.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray altered = sealed;
            altered[byte] = char(altered[byte] ^ (1 << bit));
            const AttachmentCrypto::Opened opened = AttachmentCrypto::open(altered, key(), kId);
            ASSERT_EQ(opened.error, AttachmentCryptoError::authenticationFailed) << "byte " << byte << " bit " << bit;
            // Even on failure, no partly decrypted plaintext is handed back.
            ASSERT_TRUE(opened.plaintext.isEmpty());
        }
    }
}

} // namespace
