#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace narvelo::relay {

// Who is talking: the sync space (user id) and, for the WebSocket, the device.
struct Identity {
    std::string userId;
    std::string deviceId;
};

namespace auth {

// Lower-case hex SHA-256 of the text's bytes.
std::string sha256Hex(std::string_view text);

// The token is self-certifying: it is valid for exactly the user id that is the hash of
// its text. The relay therefore stores no secret and a device can create its credentials
// offline. The comparison takes the same time wherever the first difference lies.
bool tokenMatchesUser(std::string_view token, std::string_view userId);

// Checks the "Authorization" value ("Bearer <token>", scheme case-insensitive) and the
// "X-User-Id" value. Returns the user id when both are well formed and the token matches.
std::optional<std::string> authenticate(std::string_view authorization, std::string_view userId);

}  // namespace auth
}  // namespace narvelo::relay
