/*
 * Table-driven checks of the relay's field validators and of base64DecodedSize. Each row pairs a
 * validator with an input and the expected verdict, and one loop runs every row. The rows sit at
 * each limit: one step inside and one step outside. A change to any limit or to an allowed
 * character set therefore shows up as a named failure.
 */
#include "core/Validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace narvelo::relay::test {
namespace {

using namespace narvelo::relay::validation;

// One table row. check is a std::function so rows can hold different validators, and name goes to
// SCOPED_TRACE so a failure reports which row broke.
struct Case {
    const char* name;
    std::function<bool(std::string_view)> check;
    std::string text;
    bool valid;
};

TEST(ValidationTest, FieldChecks)
{
    const std::string hex64(64, 'f');
    // Record id and order key limits are counted in bytes, not characters. Twenty-two three-byte
    // characters make 66 bytes and fail where 64 ASCII bytes pass. One z plus 5461 three-byte
    // characters is 1 + 16383 = 16384 bytes and passes, while 5462 of them make 16386 and fail.
    // The ciphertext rows accept 1,048,576 characters (786,432 decoded bytes) and refuse four
    // characters more.
    const Case cases[] = {
        {"user id", isUserId, hex64, true},
        {"user id of 63 digits", isUserId, hex64.substr(1), false},
        {"user id in upper case", isUserId, std::string(64, 'F'), false},
        {"user id with g", isUserId, std::string(63, 'a') + "g", false},
        {"attachment id", isAttachmentId, std::string(32, '0'), true},
        {"attachment id of 33 digits", isAttachmentId, std::string(33, '0'), false},
        {"attachment id with a slash", isAttachmentId, std::string(31, '0') + "/", false},
        {"device id", isDeviceId, "mac-1A2B3C4D", true},
        {"device id uuid", isDeviceId, "6F9619FF-8B86-D011-B42D-00C04FC964FF", true},
        {"device id of 128", isDeviceId, std::string(128, '~'), true},
        {"device id with a space", isDeviceId, "my mac", true},
        {"empty device id", isDeviceId, "", false},
        {"device id of 129", isDeviceId, std::string(129, 'd'), false},
        {"device id with a tab", isDeviceId, "a\tb", false},
        {"device id with DEL", isDeviceId, "a\x7f", false},
        {"record id head", isRecordId, "head", true},
        {"record id in Japanese", isRecordId, "節-1", true},
        {"record id of 64 bytes", isRecordId, std::string(64, 'x'), true},
        {"record id of 65 bytes", isRecordId, std::string(65, 'x'), false},
        {"record id of 22 three-byte characters", isRecordId, [] { std::string s; for (int i = 0; i < 22; ++i) s += "節"; return s; }(), false},
        {"record id with a bar", isRecordId, "a|b", false},
        {"record id with DEL", isRecordId, "a\x7f", false},
        {"order key", isOrderKey, "0V", true},
        {"order key of 16384 bytes", isOrderKey, std::string(16384, 'z'), true},
        {"order key of 16385 bytes", isOrderKey, std::string(16385, 'z'), false},
        {"order key of 16384 bytes in 5462 characters", isOrderKey, [] { std::string s = "z"; for (int i = 0; i < 5461; ++i) s += "鍵"; return s; }(), true},
        {"order key of 16386 bytes in 5462 characters", isOrderKey, [] { std::string s; for (int i = 0; i < 5462; ++i) s += "鍵"; return s; }(), false},
        {"order key with a bar", isOrderKey, "V|", false},
        {"nonce", isNonce, "AAECAwQFBgcICQoL", true},
        {"nonce with padding", isNonce, "AAECAwQFBgcICQ==", false},
        {"nonce of 20 characters", isNonce, "AAECAwQFBgcICQoLDA0O", false},
        {"ciphertext of a tag", isCiphertext, "AAECAwQFBgcICQoLDA0ODw==", true},
        {"ciphertext one byte short", isCiphertext, "AAECAwQFBgcICQoLDA0O", false},
        {"ciphertext with inner padding", isCiphertext, "AAECAwQF=gcICQoLDA0ODw==", false},
        {"ciphertext with three pads", isCiphertext, "AAECAwQFBgcICQoLDA0ODw===", false},
        {"ciphertext at the limit", isCiphertext, std::string(1'048'576, 'A'), true},
        {"ciphertext over the limit", isCiphertext, std::string(1'048'580, 'A'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_EQ does not stop the test, so every row runs even after an earlier one fails.
        EXPECT_EQ(c.check(c.text), c.valid);
    }
}

// Four characters decode to one byte with two pads, two bytes with one pad and three with none. A
// length that is not a multiple of four, three or four pads, or the URL-safe characters - and _
// each give -1.
TEST(ValidationTest, Base64DecodedSize)
{
    EXPECT_EQ(base64DecodedSize(""), 0);
    EXPECT_EQ(base64DecodedSize("QQ=="), 1);
    EXPECT_EQ(base64DecodedSize("QUI="), 2);
    EXPECT_EQ(base64DecodedSize("QUJD"), 3);
    EXPECT_EQ(base64DecodedSize("QUJ"), -1);
    EXPECT_EQ(base64DecodedSize("===="), -1);
    EXPECT_EQ(base64DecodedSize("Q==="), -1);
    EXPECT_EQ(base64DecodedSize("QU-_"), -1);
}

}  // namespace
}  // namespace narvelo::relay::test
