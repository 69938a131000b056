/*
 * Helpers shared by the relay tests: a temporary folder tied to an object's lifetime, credentials
 * derived from a seed so a name always gives the same user, builders for the hello, push and
 * attachRefs texts, each tagged with v 1 and its type, and readers that parse replies and take out
 * strings and revisions.
 */
#include "TestSupport.h"

#include "core/Auth.h"

#include <cstdlib>
#include <stdexcept>

namespace narvelo::relay::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "relay-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place and creates the folder, so pattern then
    // holds the real path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind.
    std::filesystem::remove_all(m_path, ignored);
}

Credentials makeCredentials(const std::string& seed)
{
    // 43 characters of the base64url alphabet, like a generated token.
    std::string token = auth::sha256Hex(seed).substr(0, 40) + "_-A";
    // The user id is the hash of the token, so the same seed always yields the same pair.
    return {token, auth::sha256Hex(token)};
}

json::object makeOp(const std::string& id, std::int64_t updatedAt, const std::string& deviceId,
                    const std::string& orderKey, int deleted)
{
    return json::object{
        {"id", id},
        {"updatedAt", updatedAt},
        {"orderKey", orderKey},
        {"deleted", deleted},
        {"deviceId", deviceId},
        {"nonce", "AAECAwQFBgcICQoL"},
        // 20 bytes: a 4-byte body and its 16-byte tag.
        {"ciphertext", "c2VjdGlvbiBib2R5IGFuZCB0YWc="},
    };
}

std::string helloText(std::int64_t since)
{
    return json::serialize(json::object{{"v", 1}, {"type", "hello"}, {"since", since}});
}

std::string pushText(const std::string& pushId, const json::array& ops)
{
    return json::serialize(json::object{{"v", 1}, {"type", "push"}, {"pushId", pushId}, {"ops", ops}});
}

std::string attachRefsText(const json::array& refs)
{
    return json::serialize(json::object{{"v", 1}, {"type", "attachRefs"}, {"refs", refs}});
}

json::object parseObject(const std::string& text)
{
    return json::parse(text).as_object();
}

std::string textOf(const json::value& value)
{
    const json::string* text = value.if_string();
    return text ? std::string(text->data(), text->size()) : std::string();
}

std::vector<std::int64_t> revisionsOf(const json::object& message)
{
    std::vector<std::int64_t> revisions;
    // at and as_array throw when records is missing or not an array, rather than giving no
    // revisions.
    for (const json::value& record : message.at("records").as_array())
        revisions.push_back(record.at("rev").as_int64());
    return revisions;
}

}  // namespace narvelo::relay::test
