#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvelo::relay {

// One change as a device pushes it. Every text field is kept exactly as received: the
// stamp and the order key are part of the sealed body's authenticated data.
struct RecordOp {
    std::string id;
    std::int64_t updatedAt = 0;
    std::string orderKey;
    int deleted = 0;
    std::string deviceId;
    std::string nonce;
    std::string ciphertext;
    // The revision of this record that the pushed text was made from (0 when the device
    // never held one); absent from devices that do not send it. Not stored.
    std::optional<std::int64_t> baseRev;

    bool operator==(const RecordOp&) const = default;
};

// A record as the relay stores and sends it: the op plus the revision it was given.
struct StoredRecord {
    std::string id;
    std::int64_t rev = 0;
    std::int64_t updatedAt = 0;
    std::string orderKey;
    int deleted = 0;
    std::string deviceId;
    std::string nonce;
    std::string ciphertext;

    bool operator==(const StoredRecord&) const = default;
};

StoredRecord withRevision(const RecordOp& op, std::int64_t rev);

// Bytes a record takes on the wire, closely enough to size pages: its text fields plus
// the keys, numbers and punctuation around them.
std::size_t approximateWireSize(const StoredRecord& record);

// The ops of one push message, for one sync space.
struct PushRequest {
    std::string userId;
    std::vector<RecordOp> ops;
    // Wire bytes of the current records that the outcome may carry for rejected ops.
    std::size_t rejectedBytes = SIZE_MAX;
};

// The sealed bodies of a push, in bytes (ASCII: as many as characters): what makes it
// large to write.
std::size_t ciphertextBytes(const PushRequest& push);

struct OpOutcome {
    enum class Kind {
        Accepted,  // stored as a new version under a new revision
        Repeated,  // the same version was already stored (a re-sent op): no new revision
        Rejected,  // the relay holds a version at least as new (rev and updatedAt are its)
    };
    Kind kind = Kind::Accepted;
    std::int64_t rev = 0;
    std::int64_t updatedAt = 0;
};

// How an op meets the record stored under its id (rev, updatedAt and deviceId of the
// current version), the same on every storage. An op that names the revision it was made
// from is refused when another device has written the record since: its text was made
// without seeing that version, and storing it would drop what that device wrote. Past that
// check (or without a base) the newer stamp wins; the same stamp from the same device is a
// re-sent op.
OpOutcome::Kind judgeOp(const RecordOp& op, std::int64_t currentRev, std::int64_t currentUpdatedAt,
                        std::string_view currentDeviceId);

struct PushOutcome {
    std::int64_t prevRev = 0;             // the space's revision before this push
    std::vector<OpOutcome> ops;           // one per op, in the order of the push
    std::vector<StoredRecord> accepted;   // the newly stored versions, revision ascending
    // The current record of each id that had an op rejected: once per id however often
    // the push names it (the version current at its last rejection), in the order the
    // push first names them, and no more once their size passes the request's
    // rejectedBytes (but always at least one). Ids left out are simply not answered.
    std::vector<StoredRecord> rejected;
};

struct RecordPage {
    std::vector<StoredRecord> records;  // revision ascending
    bool more = false;                  // records beyond the last one remain in the range asked for
};

}  // namespace narvelo::relay
