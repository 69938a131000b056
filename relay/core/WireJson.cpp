/*
 * Turns client JSON into typed messages or refusals, and writes server messages as JSON text
 * directly. Decoding first counts elements with a plain scan. It then parses into a tree whose
 * memory is capped and can be charged to the connection's MemoryAccount. Last it checks the
 * version, the type and every field, refusing with a code and a fixed user-facing text. Encoding
 * appends escaped strings and decimal integers to one buffer reserved ahead. A changed message has
 * a head that depends only on prevRev and a fixed tail, so changedRecords can cut its record list
 * back out and encodeChangedParts can join such lists.
 */
#include "WireJson.h"

#include "Limits.h"
#include "Validation.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <new>

namespace narvelo::relay::wire {

namespace json = boost::json;

namespace {

// User-facing texts sent with refusals; each refusal picks its code and its text separately.
constexpr std::string_view kBadRequestText = "不正なメッセージです";
constexpr std::string_view kUnsupportedVersionText = "アプリの更新が必要です";
constexpr std::string_view kUnknownTypeText = "不明な種類のメッセージです";
constexpr std::string_view kInvalidOpText = "不正な変更が含まれています";
constexpr std::string_view kTooManyOpsText = "一度に送る変更が多すぎます";
constexpr std::string_view kBadRefsText = "添付ファイルの参照が不正です";

// A pushId is given only once the push's own id has been read; encodeError leaves the field out
// without one.
Refusal refuse(std::string_view code, std::string_view message, std::optional<std::string> pushId = std::nullopt)
{
    return Refusal{code, std::move(pushId), message};
}

std::string_view view(const json::string& text)
{
    return {text.data(), text.size()};
}

const json::value* member(const json::object& object, std::string_view key)
{
    return object.if_contains(key);
}

// Integers only: a stamp or a revision written as 1.5 or "5" is a malformed message.
std::optional<std::int64_t> integerMember(const json::object& object, std::string_view key)
{
    const json::value* value = member(object, key);
    // A number that is not held as int64, such as 1.5 or one above the int64 range, gives nothing.
    if (value && value->is_int64())
        return value->get_int64();
    return std::nullopt;
}

const json::string* stringMember(const json::object& object, std::string_view key)
{
    const json::value* value = member(object, key);
    return value ? value->if_string() : nullptr;
}

// An op, or nothing with the code to refuse the push with: a base revision that is not an
// integer is a malformed message rather than a bad change.
std::optional<RecordOp> decodeOp(const json::value& value, std::string_view& refusal)
{
    // Preset to invalidOp, so every early return below that does not reset it reports a bad
    // change.
    refusal = invalidOp;
    const json::object* object = value.if_object();
    if (!object)
        return std::nullopt;
    std::optional<std::int64_t> baseRev;
    // An absent baseRev stays nullopt, but a present one that is not an integer makes the whole
    // message malformed.
    if (member(*object, "baseRev")) {
        baseRev = integerMember(*object, "baseRev");
        if (!baseRev) {
            refusal = badRequest;
            return std::nullopt;
        }
    }
    const json::string* id = stringMember(*object, "id");
    const auto updatedAt = integerMember(*object, "updatedAt");
    const json::string* orderKey = stringMember(*object, "orderKey");
    const auto deleted = integerMember(*object, "deleted");
    const json::string* deviceId = stringMember(*object, "deviceId");
    const json::string* nonce = stringMember(*object, "nonce");
    const json::string* ciphertext = stringMember(*object, "ciphertext");
    if (!id || !updatedAt || !orderKey || !deleted || !deviceId || !nonce || !ciphertext)
        return std::nullopt;
    // deleted must be exactly 0 or 1; every text field goes through its validation check before
    // anything is copied.
    if (!validation::isRecordId(view(*id)) || !validation::isOrderKey(view(*orderKey))
        || (*deleted != 0 && *deleted != 1) || !validation::isStamp(*updatedAt) || !validation::isDeviceId(view(*deviceId))
        || !validation::isNonce(view(*nonce)) || !validation::isCiphertext(view(*ciphertext)))
        return std::nullopt;
    // Every string is copied out, so the op does not point into the parse tree, which is freed
    // when decode returns.
    return RecordOp{std::string(view(*id)),       *updatedAt,
                    std::string(view(*orderKey)), static_cast<int>(*deleted),
                    std::string(view(*deviceId)), std::string(view(*nonce)),
                    std::string(view(*ciphertext)), baseRev};
}

ClientMessage decodePush(const json::object& object)
{
    const json::string* pushId = stringMember(object, "pushId");
    const json::value* opsValue = member(object, "ops");
    // Without a usable pushId the reply could not name the push, so the refusal carries none.
    if (!pushId || pushId->size() > limits::maxPushIdBytes || !opsValue || !opsValue->is_array())
        return refuse(badRequest, kBadRequestText);
    std::string id(view(*pushId));
    const json::array& ops = opsValue->get_array();
    // Checked before any op is decoded, so a batch that is too large is refused at once, with its
    // id.
    if (ops.size() > limits::maxOpsPerPush)
        return refuse(invalidOp, kTooManyOpsText, std::move(id));
    Push push{id, {}};
    push.ops.reserve(ops.size());
    for (const json::value& opValue : ops) {
        std::string_view refusal;
        std::optional<RecordOp> op = decodeOp(opValue, refusal);
        // The first bad op refuses the whole push; the ops decoded before it are dropped.
        if (!op)
            return refuse(refusal, refusal == badRequest ? kBadRequestText : kInvalidOpText, std::move(id));
        push.ops.push_back(std::move(*op));
    }
    return push;
}

ClientMessage decodeAttachRefs(const json::object& object)
{
    const json::value* refsValue = member(object, "refs");
    // The count is bounded before any ref is looked at; one bad ref refuses the whole set.
    if (!refsValue || !refsValue->is_array() || refsValue->get_array().size() > limits::maxAttachRefs)
        return refuse(badRequest, kBadRefsText);
    AttachRefs message;
    message.refs.reserve(refsValue->get_array().size());
    for (const json::value& ref : refsValue->get_array()) {
        const json::string* text = ref.if_string();
        if (!text || !validation::isAttachmentId(view(*text)))
            return refuse(badRequest, kBadRefsText);
        message.refs.emplace_back(view(*text));
    }
    return message;
}

// Writes the fields decodeOp reads plus rev, in a fixed order; integers are written in decimal and
// deleted as a single digit.
void appendRecord(std::string& out, const StoredRecord& record)
{
    out += "{\"id\":";
    appendJsonString(out, record.id);
    out += ",\"rev\":";
    out += std::to_string(record.rev);
    out += ",\"updatedAt\":";
    out += std::to_string(record.updatedAt);
    out += ",\"orderKey\":";
    appendJsonString(out, record.orderKey);
    out += ",\"deleted\":";
    out += record.deleted ? '1' : '0';
    out += ",\"deviceId\":";
    appendJsonString(out, record.deviceId);
    out += ",\"nonce\":";
    appendJsonString(out, record.nonce);
    out += ",\"ciphertext\":";
    appendJsonString(out, record.ciphertext);
    out += '}';
}

void appendRecordArray(std::string& out, const std::vector<StoredRecord>& records)
{
    out += '[';
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i)
            out += ',';
        appendRecord(out, records[i]);
    }
    out += ']';
}

// Used only to size reservations for the output buffers.
std::size_t wireSize(const std::vector<StoredRecord>& records)
{
    std::size_t size = 0;
    for (const StoredRecord& record : records)
        size += approximateWireSize(record);
    return size;
}

// Counts the elements that a parse would create, as the objects, arrays and separators
// outside strings, and stops once there are more than `max`. No allocation: a message
// of millions of empty arrays is refused at the cost of one scan.
bool hasAtMostElements(std::string_view text, std::size_t max)
{
    // Counts '{', '[' and ',' outside strings; "[[],[]]" counts 4. A backslash inside a string
    // skips the next character, so an escaped quote does not end the string.
    std::size_t count = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if ((c == '{' || c == '[' || c == ',') && ++count > max) {
            return false;
        }
    }
    return true;
}

// The document tree's memory: from the heap, up to a ceiling, and optionally charged to
// a connection's account. Past either it throws, which the parse reports as a failure.
class CappedResource final : public json::memory_resource {
public:
    CappedResource(std::size_t ceiling, MemoryAccount* account)
        : m_ceiling(ceiling)
        , m_account(account)
    {
    }
    // The pool does not always give a block back with the size it asked for: whatever
    // is still counted is returned here, after the pool has gone.
    ~CappedResource() override
    {
        if (m_account)
            m_account->give(m_used);
    }
    CappedResource(const CappedResource&) = delete;
    CappedResource& operator=(const CappedResource&) = delete;

private:
    // Comparing with m_ceiling - m_used cannot overflow, because m_used never exceeds m_ceiling.
    // The account is charged before the memory is taken.
    void* do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        if (bytes > m_ceiling - m_used || (m_account && !m_account->take(bytes)))
            throw std::bad_alloc();
        m_used += bytes;
        return ::operator new(bytes, std::align_val_t(alignment));
    }

    void do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) override
    {
        ::operator delete(pointer, std::align_val_t(alignment));
        // Clamped so that a block freed with a larger size than was counted cannot drive m_used
        // below zero or give back more than was taken.
        const std::size_t back = std::min(bytes, m_used);
        m_used -= back;
        if (m_account)
            m_account->give(back);
    }

    // Only this resource can free what it handed out.
    bool do_is_equal(const json::memory_resource& other) const noexcept override { return this == &other; }

    const std::size_t m_ceiling;
    MemoryAccount* m_account;
    std::size_t m_used = 0;
};

ClientMessage decodeMessage(const json::object& object);

ClientMessage decode(std::string_view text, MemoryAccount* account)
{
    if (!hasAtMostElements(text, limits::maxMessageElements))
        return refuse(badRequest, kBadRequestText);
    // Made outside the try, so it outlives the pool and the tree. They are destroyed first (root,
    // then memory), and its destructor settles the account last.
    CappedResource capped(parseCeiling(text.size()), account);
    try {
        // Blocks are freed as a whole when the message is decoded; each block is at most
        // twice the last, so the tree never takes much more than it needs.
        json::monotonic_resource memory(4096, &capped);
        json::parse_options options;
        // Deeper nesting fails the parse with an error code instead of growing the tree.
        options.max_depth = limits::maxMessageDepth;
        std::error_code ec;
        // The error_code form reports syntax errors without throwing; only the capped resource
        // throws, and bad_alloc is caught below.
        const json::value root = json::parse(text, ec, &memory, options);
        if (ec || !root.is_object())
            return refuse(badRequest, kBadRequestText);
        // Runs while the tree is alive; the result copies its strings, and refusal codes and texts
        // are constants.
        return decodeMessage(root.get_object());
    } catch (const std::bad_alloc&) {
        return refuse(badRequest, kBadRequestText);
    }
}

ClientMessage decodeMessage(const json::object& object)
{

    // The version is tested before anything else, so that a newer app learns that it must
    // wait for a newer relay rather than that its message is malformed.
    const json::value* version = member(object, "v");
    // A missing or non-numeric version is malformed. Any other number, such as 2 or 1.0 held as a
    // double, is an unsupported version.
    if (!version || !version->is_number())
        return refuse(badRequest, kBadRequestText);
    if (!version->is_int64() || version->get_int64() != protocolVersion)
        return refuse(unsupportedVersion, kUnsupportedVersionText);

    const json::string* type = stringMember(object, "type");
    if (!type)
        return refuse(badRequest, kBadRequestText);
    const std::string_view kind = view(*type);
    if (kind == "hello") {
        // since must be an integer, like every stamp and revision.
        const auto since = integerMember(object, "since");
        if (!since)
            return refuse(badRequest, kBadRequestText);
        return Hello{*since};
    }
    if (kind == "push")
        return decodePush(object);
    if (kind == "attachRefs")
        return decodeAttachRefs(object);
    // The version was right but the type is not known.
    return refuse(unknownType, kUnknownTypeText);
}

}  // namespace

// For a 1 MiB message the ceiling is 2 MiB + 16 MiB = 18 MiB.
std::size_t parseCeiling(std::size_t textBytes)
{
    // The strings of the tree hold at most the text itself; every element takes a value
    // and, in an object, a key: with the element bound that is a few MiB. The monotonic
    // blocks may double that.
    return 2 * textBytes + 16u * 1024 * 1024;
}

ClientMessage decodeClientMessage(std::string_view text)
{
    return decode(text, nullptr);
}

ClientMessage decodeClientMessage(std::string_view text, MemoryAccount& memory)
{
    return decode(text, &memory);
}

void appendJsonString(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hex[(c >> 4) & 0x0F];
                out += hex[c & 0x0F];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

std::string encodeRecords(const std::vector<StoredRecord>& records, std::int64_t latestRev, bool hasMore)
{
    std::string out;
    // 96 bytes covers the fixed text around the records, latestRev and hasMore.
    out.reserve(96 + wireSize(records));
    out += "{\"v\":1,\"type\":\"records\",\"records\":";
    appendRecordArray(out, records);
    out += ",\"latestRev\":";
    out += std::to_string(latestRev);
    out += ",\"hasMore\":";
    out += hasMore ? "true" : "false";
    out += '}';
    return out;
}

std::string encodePushResult(std::string_view pushId, const std::vector<Accepted>& accepted,
                             const std::vector<StoredRecord>& rejected)
{
    std::string out;
    // About 100 bytes per accepted entry is only an estimate for the reservation; the string still
    // grows past it.
    out.reserve(96 + pushId.size() + accepted.size() * 100 + wireSize(rejected));
    out += "{\"v\":1,\"type\":\"pushResult\",\"pushId\":";
    appendJsonString(out, pushId);
    out += ",\"accepted\":[";
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        if (i)
            out += ',';
        out += "{\"id\":";
        appendJsonString(out, accepted[i].id);
        out += ",\"rev\":";
        out += std::to_string(accepted[i].rev);
        out += ",\"updatedAt\":";
        out += std::to_string(accepted[i].updatedAt);
        out += '}';
    }
    out += "],\"rejected\":";
    appendRecordArray(out, rejected);
    out += '}';
    return out;
}

namespace {

// The head depends only on prevRev, so changedRecords can recompute its length.
std::string changedHead(std::int64_t prevRev)
{
    return "{\"v\":1,\"type\":\"changed\",\"prevRev\":" + std::to_string(prevRev) + ",\"records\":[";
}

constexpr std::string_view kChangedTail = "]}";

}  // namespace

std::string encodeChanged(std::int64_t prevRev, const std::vector<StoredRecord>& records)
{
    std::string out = changedHead(prevRev);
    out.reserve(out.size() + wireSize(records) + kChangedTail.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i)
            out += ',';
        appendRecord(out, records[i]);
    }
    out += kChangedTail;
    return out;
}

std::string_view changedRecords(std::string_view changed, std::int64_t prevRev)
{
    // changed must come from encodeChanged with the same prevRev. The result is the
    // comma-separated records without the brackets, and it is empty when there were none.
    const std::size_t head = changedHead(prevRev).size();
    return changed.substr(head, changed.size() - head - kChangedTail.size());
}

std::string encodeChangedParts(std::int64_t prevRev, const std::vector<std::string_view>& recordParts)
{
    std::string out = changedHead(prevRev);
    for (std::size_t i = 0; i < recordParts.size(); ++i) {
        // A comma goes only before a non-empty part after the first. An empty part, as
        // changedRecords gives for a message without records, adds neither text nor a comma of its
        // own.
        if (i && !recordParts[i].empty())
            out += ',';
        out += recordParts[i];
    }
    out += kChangedTail;
    return out;
}

std::string encodeError(std::string_view code, const std::optional<std::string>& pushId, std::string_view message)
{
    std::string out = "{\"v\":1,\"type\":\"error\",\"code\":";
    appendJsonString(out, code);
    // The pushId field appears only when one is given; code and message are always written.
    if (pushId) {
        out += ",\"pushId\":";
        appendJsonString(out, *pushId);
    }
    out += ",\"message\":";
    appendJsonString(out, message);
    out += '}';
    return out;
}

}  // namespace narvelo::relay::wire
