#include "attachments/AttachmentId.h"
#include "attachments/AttachmentKeys.h"
#include "attachments/AttachmentRefs.h"

#include <gtest/gtest.h>

namespace {

const QString kId = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kPrefix = QStringLiteral("narvelo://att/");

// A nullptr in a table stands for an expected nullopt.
std::optional<QString> text(const char *s)
{
    return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt;
}

TEST(AttachmentIdTest, ParseReferences)
{
    // The id must be exactly 32 lowercase ASCII hex digits, so 31, 33, uppercase and full-width
    // digits all fail, and the scheme is case-sensitive. The extension is lowercased, stripped of
    // non-alphanumerics and cut to 8; a bare "." or "./!" leaves no extension but still parses.
    const struct
    {
        QString reference;
        bool parses;
        const char *ext; // expected extension; nullptr: absent
    } rows[] = {
        {kPrefix + kId, true, nullptr},
        {kPrefix + kId + ".png", true, "png"},
        {kPrefix + kId + ".PNG", true, "png"},
        {kPrefix + kId + ".png.bak", true, "pngbak"},
        {kPrefix + kId + ".abcdefghij", true, "abcdefgh"},
        {kPrefix + kId + ".", true, nullptr},
        {kPrefix + kId + "./!", true, nullptr},
        {kPrefix + kId.left(31), false, nullptr},
        {kPrefix + kId + "0", false, nullptr},
        {kPrefix + kId.left(31) + "A", false, nullptr},
        {kPrefix + kId.left(31) + QChar(0xFF11), false, nullptr}, // full-width digit one
        {kPrefix + "../../" + kId.left(26), false, nullptr},
        {"NARVELO://att/" + kId, false, nullptr},
        {"file:///tmp/" + kId, false, nullptr},
        {QString(), false, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reference.toStdString());
        const std::optional<AttachmentId::Reference> parsed = AttachmentId::parse(row.reference);
        ASSERT_EQ(parsed.has_value(), row.parses);
        if (parsed) {
            // The assert above makes row.parses true here, so this always expects kId.
            EXPECT_EQ(parsed->id, row.parses ? kId : QString());
            EXPECT_EQ(parsed->ext, text(row.ext));
        }
    }
}

TEST(AttachmentIdTest, SanitizeExtensions)
{
    // The rules are: lowercase first, then keep only ASCII letters and digits, at most 8. A base
    // letter with a combining mark counts as one character and is dropped whole, so "png" plus an
    // acute gives "pn". The Kelvin sign survives because it becomes "k" before filtering.
    const struct
    {
        QString input;
        const char *expected;
    } rows[] = {
        {"png", "png"},
        {"JPEG", "jpeg"},
        {"tar.gz", "targz"},
        {"my file-1", "myfile1"},
        {"abcdefghijkl", "abcdefgh"},
        {"MP4", "mp4"},
        {"Abcdefgh", "abcdefgh"},
        {QStringLiteral("png") + QChar(0x0301), "pn"},                   // g + combining acute is one character
        {"", nullptr},
        {".!? ", nullptr},
        {QString::fromUtf8("\xC3\xA9t\xC3\xA9"), "t"},                 // precomposed é dropped
        {QStringLiteral("e") + QChar(0x0301) + QStringLiteral("x"), "x"}, // e + combining acute is one character
        {QString(QChar(0x212A)), "k"},                                   // Kelvin sign lower-cases to k
        {QString::fromUtf8("\xEF\xBC\x91\xEF\xBC\x92"), nullptr},        // full-width digits
        {QStringLiteral("p\r\nng"), "png"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.input.toStdString());
        EXPECT_EQ(AttachmentId::sanitizeExtension(row.input), text(row.expected));
    }
}

TEST(AttachmentIdTest, UrlSanitizesOrLeavesOutTheExtension)
{
    EXPECT_EQ(AttachmentId::url(kId), kPrefix + kId);
    EXPECT_EQ(AttachmentId::url(kId, QStringLiteral("PNG")), kPrefix + kId + ".png");
    // An extension that sanitises to nothing leaves out the dot too.
    EXPECT_EQ(AttachmentId::url(kId, QStringLiteral(".!")), kPrefix + kId);
    // What url writes, parse reads back.
    const auto parsed = AttachmentId::parse(AttachmentId::url(kId, QStringLiteral("Tar.GZ")));
    ASSERT_TRUE(parsed);
    // For example, "Tar.GZ" is written as ".targz" and read back as "targz".
    EXPECT_EQ(*parsed, (AttachmentId::Reference{kId, QStringLiteral("targz")}));
}

TEST(AttachmentIdTest, ExtractReferencedIds)
{
    const QString a = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    const QString b = QStringLiteral("0000000000000000000000000000000b");
    // Unlike parse, extract takes the first 32 hex digits of a longer run and lists each id once,
    // sorted. That is why b, starting with '0', comes before a.
    const struct
    {
        const char *name;
        QString text;
        QStringList expected;
    } rows[] = {
        {"none", QStringLiteral("plain text, no references"), {}},
        {"forty hex digits give the first 32", kPrefix + kId + "01234567", {kId}},
        {"short tail at the end", "x " + kPrefix + kId.left(20), {}},
        {"repeats listed once, sorted",
         "![](" + kPrefix + a + ".png) [f](" + kPrefix + b + ") ![](" + kPrefix + a + ") " + kPrefix + a,
         {b, a}},
        {"upper case is no id", kPrefix + kId.toUpper(), {}},
        {"a reference cut by the next one", kPrefix + kId.left(10) + kPrefix + b, {b}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AttachmentRefs::extract(row.text), row.expected);
    }
}

// Known answers computed with Python's hmac and hashlib (HKDF written out by hand), so
// every edition of the app derives the same keys and ids.
TEST(AttachmentIdTest, KeysAndIdsMatchAnIndependentComputation)
{
    // The key data is the bytes 0 through 31.
    QByteArray keyData(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i)
        keyData[i] = char(i);
    const QByteArray idKey = AttachmentKeys::idKey(keyData);
    EXPECT_EQ(idKey.toHex(), "f0b6f5b4b1722bf2346a779b2530a03012aed2c23f93c3e03b1b095c90d26ecd");
    // This encKey is the key() of AttachmentCryptoTest, and the "hello attachment" id below is its
    // kId.
    EXPECT_EQ(AttachmentKeys::encKey(keyData).toHex(),
              "c276c60e03b35b091aaa76c60d2355b1afb42fd31f869b171e1333d2323e773a");
    EXPECT_EQ(AttachmentId::compute("hello attachment", idKey), QStringLiteral("075f5b6691b8d9f0ec2989aba3fa2c51"));
    // Empty content still gets a full 32-digit id.
    EXPECT_EQ(AttachmentId::compute(QByteArray(), idKey), QStringLiteral("c1c5119baeff269142959175ed4a5af3"));

    // Another pairing gives another id for the same bytes.
    const QByteArray otherKey = AttachmentKeys::idKey(QByteArray(32, char(0xff)));
    EXPECT_EQ(AttachmentId::compute("hello attachment", otherKey), QStringLiteral("d166cc2f55d775fe736d20b850ef8f6a"));
}

} // namespace
