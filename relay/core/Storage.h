#pragma once

#include "Records.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace narvelo::relay {

// A storage failure (I/O error, full disk, corrupt database). Nothing of the failed call
// was kept.
class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The storage did not answer in time or could not be reached: every call fails alike until
// it is back, so there is no use in trying the parts of a failed batch one by one.
class StorageUnavailable : public StorageError {
public:
    using StorageError::StorageError;
};

// The revisions afterRev < rev <= upToRev of one space, for readChanges.
struct ChangeRange {
    std::string userId;
    std::int64_t afterRev = 0;
    std::int64_t upToRev = 0;
};

// Where the relay keeps sync spaces, records and attachment references. The protocol code
// only talks to this interface, so that a server shared by several relay instances can
// replace the single-file database without touching it.
//
// Rules every implementation keeps:
// - revisions are per space, start at 0, rise by one per accepted op and never go back;
// - a push is all or nothing, and is durable when applyPushes returns;
// - record fields are returned byte for byte as they were stored.
class Storage {
public:
    virtual ~Storage() = default;

    // Creates the space and the device on first sight and notes when the device was seen.
    virtual void touchDevice(const std::string& userId, const std::string& deviceId, std::int64_t nowMs) = 0;

    // The space's newest revision; 0 for a space that does not exist.
    virtual std::int64_t latestRev(const std::string& userId) = 0;

    // Records with afterRev < rev <= upToRev, revision ascending: at most maxRecords, and
    // no more once their size passes maxBytes (but always at least one when any is left).
    virtual RecordPage readRecords(const std::string& userId, std::int64_t afterRev, std::int64_t upToRev,
                                   std::size_t maxRecords, std::size_t maxBytes) = 0;

    // readRecords for several spaces at once: one page per range, in the order given, at
    // most maxRecords each, and no more once the size of all of them passes maxBytes (but
    // always at least one record when the first range has any). `more` says a range may
    // hold records beyond its page, also when the size ran out before it was read at
    // all. A storage shared by several instances answers in one round trip; this one reads
    // range by range.
    virtual std::vector<RecordPage> readChanges(std::span<const ChangeRange> ranges, std::size_t maxRecords,
                                                std::size_t maxBytes);

    // Applies the pushes in order, in one durable transaction, and reports per push what
    // happened. An op is accepted when the space has no record with its id; otherwise
    // judgeOp decides (a base revision that another device's version has passed refuses
    // it, then the newer stamp wins, and the same stamp from the same device is a repeat).
    // A rejected op's outcome carries the current record once per id (see
    // PushOutcome::rejected). Throws StorageError and keeps nothing when any part fails.
    virtual std::vector<PushOutcome> applyPushes(std::span<const PushRequest> pushes, std::int64_t nowMs) = 0;

    // Replaces the set of attachment ids that a device's note references.
    virtual void replaceAttachRefs(const std::string& userId, const std::string& deviceId,
                                   const std::vector<std::string>& refs, std::int64_t nowMs) = 0;

    // The set last given by replaceAttachRefs, sorted.
    virtual std::vector<std::string> attachRefs(const std::string& userId, const std::string& deviceId) = 0;
};

}  // namespace narvelo::relay
