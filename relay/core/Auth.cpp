/*
 * Authenticates a request by recomputing the user id from its bearer token. authenticate strips a
 * case-insensitive "bearer " prefix, and tokenMatchesUser checks both forms and compares the
 * token's lower-case hex SHA-256 with the claimed user id.
 */
#include "Auth.h"

#include "Validation.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <cctype>

namespace narvelo::relay::auth {

std::string sha256Hex(std::string_view text)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (unsigned char byte : digest) {
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0x0F]);
    }
    return out;
}

bool tokenMatchesUser(std::string_view token, std::string_view userId)
{
    if (!validation::isToken(token) || !validation::isUserId(userId))
        return false;
    const std::string expected = sha256Hex(token);
    // Reads expected.size() (64) bytes of userId, so this relies on the user id form checked above
    // having that length. An upper-case user id never matches the lower-case digest.
    return CRYPTO_memcmp(expected.data(), userId.data(), expected.size()) == 0;
}

std::optional<std::string> authenticate(std::string_view authorization, std::string_view userId)
{
    static constexpr std::string_view scheme = "bearer ";
    // With `<=`, a value that is only the scheme, with no token after it, is refused.
    if (authorization.size() <= scheme.size())
        return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        // Each byte is lowered before the compare, so "Bearer " and "BEARER " both pass, but the
        // space must be exactly one space.
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != scheme[i])
            return std::nullopt;
    }
    if (!tokenMatchesUser(authorization.substr(scheme.size()), userId))
        return std::nullopt;
    return std::string(userId);
}

}  // namespace narvelo::relay::auth
