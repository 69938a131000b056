// The relay's reading of a client frame: it never throws or crashes, and its answer to
// what it read (the refusal, or a push's result) is one well-formed JSON object.

#include "FuzzCheck.h"

#include "core/WireJson.h"

#include <boost/json/parse.hpp>

#include <string_view>

namespace {

bool isJsonObject(const std::string &text)
{
    boost::system::error_code error;
    const boost::json::value value = boost::json::parse(text, error);
    return !error && value.is_object();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > FuzzCheck::kMaxInput)
        return 0;
    using namespace narvelo::relay::wire;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const ClientMessage message = decodeClientMessage(text);
    if (const auto *refusal = std::get_if<Refusal>(&message)) {
        FUZZ_CHECK(!refusal->code.empty(), QStringLiteral("refusal without a code"));
        // The answer to it is well-formed text the relay can send.
        const std::string answer = encodeError(refusal->code, refusal->pushId, refusal->message);
        FUZZ_CHECK(isJsonObject(answer), QString::fromStdString(answer));
    }
    if (const auto *push = std::get_if<Push>(&message)) {
        const std::string answer = encodePushResult(push->pushId, {}, {});
        FUZZ_CHECK(isJsonObject(answer), QString::fromStdString(answer));
    }
    return 0;
}
