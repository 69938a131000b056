/*
 * Checks wire fields as they stand, against character sets and length bounds from Limits.h. Record
 * ids and order keys also refuse '|' and control characters. Base64 fields are measured by
 * base64DecodedSize without being decoded.
 */
#include "Validation.h"

#include "Limits.h"

#include <algorithm>

namespace narvelo::relay::validation {

namespace {

bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
        || c == '/';
}

bool isTokenChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'
        || c == '-';
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F, encoded as C2 80..C2 9F).
bool hasControlCharacter(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        // Only the two-byte UTF-8 form of a C1 control is looked for. Other bytes above 0x7F pass,
        // and so does a C2 as the last byte.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

bool isPlainText(std::string_view text)
{
    return text.find('|') == std::string_view::npos && !hasControlCharacter(text);
}

}  // namespace

bool isLowerHex(std::string_view text, std::size_t length)
{
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool isUserId(std::string_view text)
{
    return isLowerHex(text, 64);
}

bool isAttachmentId(std::string_view text)
{
    return isLowerHex(text, 32);
}

bool isToken(std::string_view text)
{
    return text.size() >= limits::minTokenChars && text.size() <= limits::maxTokenChars
        && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isDeviceId(std::string_view text)
{
    // Space (0x20) counts as printable here; tab and every byte above 0x7E do not.
    return !text.empty() && text.size() <= limits::maxDeviceIdBytes
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool isRecordId(std::string_view text)
{
    return !text.empty() && text.size() <= limits::maxRecordIdBytes && isPlainText(text);
}

bool isOrderKey(std::string_view text)
{
    return !text.empty() && text.size() <= limits::maxOrderKeyBytes && isPlainText(text);
}

bool isNonce(std::string_view text)
{
    // The length must match nonceChars and the text must also decode to exactly 12 bytes; 16
    // characters without padding decode to 12.
    return text.size() == limits::nonceChars && base64DecodedSize(text) == 12;
}

bool isStamp(long long milliseconds)
{
    return milliseconds >= 0 && milliseconds <= limits::maxStampMs;
}

bool isCiphertext(std::string_view text)
{
    if (text.size() > limits::maxCiphertextChars)
        return false;
    const long long decoded = base64DecodedSize(text);
    return decoded >= static_cast<long long>(limits::minSealedBytes);
}

long long base64DecodedSize(std::string_view text)
{
    if (text.size() % 4 != 0)
        return -1;
    std::size_t padding = 0;
    // At most two trailing '=' count as padding. A third one, or an '=' anywhere else, stays in
    // the body and fails the alphabet test.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    const std::string_view body = text.substr(0, text.size() - padding);
    if (!std::all_of(body.begin(), body.end(), isBase64Char))
        return -1;
    // Every four characters give three bytes, less one per '=': "QUJD" gives 3, "QUI=" gives 2,
    // and an empty text gives 0.
    return static_cast<long long>(text.size() / 4 * 3 - padding);
}

}  // namespace narvelo::relay::validation
