/*
 * Builds a push's rejection answer with one slot per id and a byte total kept in step as records
 * are added or replaced.
 */
#include "RejectedAnswer.h"

#include <utility>

namespace narvelo::relay {

bool RejectedAnswer::wants(std::string_view id, std::int64_t rev)
{
    const auto seen = m_at.find(id);
    if (seen != m_at.end())
        return seen->second != kLeftOut && m_records[seen->second].rev != rev;
    // This check runs only for ids not seen yet. With nothing held, the first id always passes,
    // and an id left out stays out.
    if (!m_records.empty() && m_bytes >= m_maxBytes) {
        m_at.emplace(id, kLeftOut);
        return false;
    }
    return true;
}

void RejectedAnswer::add(std::string_view id, StoredRecord record)
{
    m_bytes += approximateWireSize(record);
    const auto seen = m_at.find(id);
    if (seen == m_at.end()) {
        m_at.emplace(id, m_records.size());
        m_records.push_back(std::move(record));
        return;
    }
    // Accepted earlier in the push, then beaten: the newer version replaces it.
    StoredRecord& earlier = m_records[seen->second];
    m_bytes -= approximateWireSize(earlier);
    earlier = std::move(record);
}

}  // namespace narvelo::relay
