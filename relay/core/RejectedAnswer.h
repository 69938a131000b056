#pragma once

#include "Records.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace narvelo::relay {

// Gathers the current records that a push's answer carries for its rejected ops: once per
// id however often the push names it (the version current at its last rejection), in the
// order the push first names them, and no more once their size passes `maxBytes` (but
// always at least one). A storage asks `wants` before reading a record whole, so that a
// losing op costs no ciphertext read unless its record is answered.
// The ids are viewed, not copied: they must outlive this object (they are the push's).
class RejectedAnswer {
public:
    RejectedAnswer(std::vector<StoredRecord>& records, std::size_t maxBytes)
        : m_records(records)
        , m_maxBytes(maxBytes)
    {
    }

    // Whether the current record of `id`, stored at `rev`, is to be read and added.
    bool wants(std::string_view id, std::int64_t rev);
    void add(std::string_view id, StoredRecord record);

private:
    static constexpr std::size_t kLeftOut = SIZE_MAX;

    std::vector<StoredRecord>& m_records;
    const std::size_t m_maxBytes;
    std::size_t m_bytes = 0;
    // Where an id's record sits in m_records, or kLeftOut once the answer was full.
    std::unordered_map<std::string_view, std::size_t> m_at;
};

}  // namespace narvelo::relay
