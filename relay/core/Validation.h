#pragma once

#include <string_view>

namespace narvelo::relay::validation {

// Field checks shared by the WebSocket protocol and the HTTP front. Each returns whether
// the text is acceptable as it stands; nothing is trimmed or normalised.

bool isLowerHex(std::string_view text, std::size_t length);
bool isUserId(std::string_view text);        // 64 lower-case hex digits
bool isAttachmentId(std::string_view text);  // 32 lower-case hex digits
bool isToken(std::string_view text);         // [A-Za-z0-9_-], 16 to 256 characters
bool isDeviceId(std::string_view text);      // 1 to 128 printable ASCII characters
bool isRecordId(std::string_view text);      // 1 to 64 bytes, no '|', no control character
bool isOrderKey(std::string_view text);      // 1 to 16384 bytes, no '|', no control character
bool isNonce(std::string_view text);         // standard Base64 of 12 bytes
bool isCiphertext(std::string_view text);    // standard Base64 of at least 16 bytes, bounded length
// A record's stamp: milliseconds since 1970, from 1970 to the end of year 9999. The app
// stamps with its clock (or one past the newest stamp it has seen), never outside it; a
// stamp at the far end would leave no room for any later change to win over it.
bool isStamp(long long milliseconds);

// Standard Base64 with padding: the alphabet, a length that is a multiple of four and at
// most two '=' at the end. Returns the decoded size, or -1 when the text is not Base64.
long long base64DecodedSize(std::string_view text);

}  // namespace narvelo::relay::validation
