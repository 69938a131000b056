/*
 * Checks the auth helpers: sha256Hex against fixed expected hex digests, authenticate over a table
 * of Authorization values paired with user ids, and tokenMatchesUser over tokens of varied length
 * and alphabet. The last test passes sha256Hex of each token as the user id, so any refusal there
 * comes from the token's form alone.
 */
#include "TestSupport.h"

#include "core/Auth.h"

#include <gtest/gtest.h>

namespace narvelo::relay::test {
namespace {

TEST(AuthTest, Sha256HexMatchesKnownDigests)
{
    EXPECT_EQ(auth::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(auth::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// An accepted row must also hand back exactly the user id it was checked against. The rows show
// that the scheme word matches in any letter case, that exactly one space must separate it from
// the token with nothing after the token, and that the user id must match in full, including case
// and length.
TEST(AuthTest, TokenCertifiesExactlyItsOwnUserId)
{
    const Credentials alice = makeCredentials("alice");
    const Credentials bob = makeCredentials("bob");
    // An upper-cased copy of alice's id, for a row showing that the id comparison is
    // case-sensitive.
    std::string upper = alice.userId;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string lastDigitChanged = alice.userId;
    // Sets the last character to '1' if it was '0' and to '0' otherwise, so the copy differs in
    // exactly one character whatever the id ends with.
    lastDigitChanged.back() = lastDigitChanged.back() == '0' ? '1' : '0';

    struct Case {
        const char* name;
        std::string authorization;
        std::string userId;
        bool accepted;
    };
    const Case cases[] = {
        {"matching", "Bearer " + alice.token, alice.userId, true},
        {"scheme in lower case", "bearer " + alice.token, alice.userId, true},
        {"scheme in upper case", "BEARER " + alice.token, alice.userId, true},
        {"another user's token", "Bearer " + bob.token, alice.userId, false},
        {"last digit differs", "Bearer " + alice.token, lastDigitChanged, false},
        {"user id in upper case", "Bearer " + alice.token, upper, false},
        {"user id cut short", "Bearer " + alice.token, alice.userId.substr(1), false},
        {"no scheme", alice.token, alice.userId, false},
        {"other scheme", "Basic " + alice.token, alice.userId, false},
        {"two spaces", "Bearer  " + alice.token, alice.userId, false},
        {"trailing space", "Bearer " + alice.token + " ", alice.userId, false},
        {"empty", "", alice.userId, false},
        {"scheme only", "Bearer ", auth::sha256Hex(""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty optional means refused; a present one carries the user id that the token
        // certified.
        const std::optional<std::string> user = auth::authenticate(c.authorization, c.userId);
        EXPECT_EQ(user.has_value(), c.accepted);
        if (user) {
            // A token may only certify the id it was asked about, so an accepted row must return
            // its own userId unchanged.
            EXPECT_EQ(*user, c.userId);
        }
    }
}

// Length is bounded on both ends, inclusively: 16 and 256 characters pass, while 15 and 257 fail.
// The accepted alphabet is letters, digits, '_' and '-'.
TEST(AuthTest, TokenAlphabetAndLengthAreChecked)
{
    struct Case {
        std::string token;
        bool accepted;
    };
    const Case cases[] = {
        {std::string(16, 'a'), true},
        {std::string(15, 'a'), false},
        {std::string(256, 'Z'), true},
        {std::string(257, 'Z'), false},
        {"AZaz09_-AZaz09_-", true},
        {"AZaz09_-AZaz09_+", false},  // standard Base64 is not the token alphabet
        {"AZaz09_-AZaz09_=", false},
        {"AZaz09_-AZaz09_é", false},
    };
    for (const Case& c : cases) {
        // Labels any failure with the token itself.
        SCOPED_TRACE(c.token);
        // Even with the user id that is the token's hash, a malformed token is refused.
        EXPECT_EQ(auth::tokenMatchesUser(c.token, auth::sha256Hex(c.token)), c.accepted);
    }
}

}  // namespace
}  // namespace narvelo::relay::test
