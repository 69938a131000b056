#pragma once

#include "MemoryBudget.h"
#include "Records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace narvelo::relay::wire {

// The JSON messages of the sync WebSocket. Every message is one object in one text frame
// and carries "v": 1. The relay writes its messages by hand: the records go out with
// their stored bytes and in a fixed key order, and a page is built without a detour
// through a document tree.

inline constexpr std::int64_t protocolVersion = 1;

// Error codes the relay sends.
inline constexpr std::string_view badRequest = "bad_request";
inline constexpr std::string_view unsupportedVersion = "unsupported_version";
inline constexpr std::string_view unknownType = "unknown_type";
inline constexpr std::string_view invalidOp = "invalid_op";
inline constexpr std::string_view storageError = "storage_error";

struct Hello {
    std::int64_t since = 0;
};

struct Push {
    std::string pushId;
    std::vector<RecordOp> ops;
};

struct AttachRefs {
    std::vector<std::string> refs;
};

// A message the relay refuses, as the error it answers with.
struct Refusal {
    std::string_view code;
    std::optional<std::string> pushId;
    std::string_view message;  // short Japanese text: the app shows it as it stands
};

using ClientMessage = std::variant<Hello, Push, AttachRefs, Refusal>;

// Reads one text frame. Never throws: anything malformed becomes a Refusal, and so does
// a message of more than limits::maxMessageElements elements (refused before it is
// parsed), nested deeper than limits::maxMessageDepth, or whose document tree would
// need more than parseCeiling(text.size()) bytes.
ClientMessage decodeClientMessage(std::string_view text);
// The same, with the document tree's memory also taken from `memory`; when it refuses,
// the message is refused as above (the caller can tell by asking the account).
ClientMessage decodeClientMessage(std::string_view text, MemoryAccount& memory);

// The most memory the document tree of a message of `textBytes` may take.
std::size_t parseCeiling(std::size_t textBytes);

struct Accepted {
    std::string id;
    std::int64_t rev = 0;
    std::int64_t updatedAt = 0;
};

std::string encodeRecords(const std::vector<StoredRecord>& records, std::int64_t latestRev, bool hasMore);
std::string encodePushResult(std::string_view pushId, const std::vector<Accepted>& accepted,
                             const std::vector<StoredRecord>& rejected);
std::string encodeChanged(std::int64_t prevRev, const std::vector<StoredRecord>& records);
// The records of a message written by encodeChanged, as the text between its array's
// brackets, and a changed message made of such parts.
std::string_view changedRecords(std::string_view changed, std::int64_t prevRev);
std::string encodeChangedParts(std::int64_t prevRev, const std::vector<std::string_view>& recordParts);
std::string encodeError(std::string_view code, const std::optional<std::string>& pushId, std::string_view message);

// Appends text as a JSON string literal (quotes included).
void appendJsonString(std::string& out, std::string_view text);

}  // namespace narvelo::relay::wire
