#pragma once

#include "core/RelayCore.h"

#include <boost/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace narvelo::relay::test {

namespace json = boost::json;

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// A token and the user id it certifies, as a device creates them when sync is enabled.
struct Credentials {
    std::string token;
    std::string userId;
};
Credentials makeCredentials(const std::string& seed);

// A well-formed op: nonce and ciphertext are valid Base64 of the right sizes.
json::object makeOp(const std::string& id, std::int64_t updatedAt, const std::string& deviceId,
                    const std::string& orderKey = "a0", int deleted = 0);

std::string helloText(std::int64_t since);
std::string pushText(const std::string& pushId, const json::array& ops);
std::string attachRefsText(const json::array& refs);

json::object parseObject(const std::string& text);

// The text of a JSON string value ("" for anything else), for comparisons with std::string.
std::string textOf(const json::value& value);

// The revisions of the records in a records or changed message.
std::vector<std::int64_t> revisionsOf(const json::object& message);

}  // namespace narvelo::relay::test
