/*
 * Reads several ranges one after another against one shared size budget.
 */
#include "Storage.h"

namespace narvelo::relay {

std::vector<RecordPage> Storage::readChanges(std::span<const ChangeRange> ranges, std::size_t maxRecords,
                                             std::size_t maxBytes)
{
    std::vector<RecordPage> pages(ranges.size());
    std::size_t bytes = 0;
    bool full = false;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (full) {
            pages[i].more = true;
            continue;
        }
        // Each range gets only what is left of the budget; bytes is below maxBytes here, or full
        // would be set.
        RecordPage page =
            readRecords(ranges[i].userId, ranges[i].afterRev, ranges[i].upToRev, maxRecords, maxBytes - bytes);
        // bytes > 0 keeps the first record read overall, however large.
        if (!page.records.empty() && bytes > 0 && bytes + approximateWireSize(page.records.front()) > maxBytes) {
            // Its first record alone would pass the size: this range and the rest wait.
            page = RecordPage{{}, true};
            full = true;
        }
        for (const StoredRecord& record : page.records)
            bytes += approximateWireSize(record);
        // A page that stops short of maxRecords while saying more was cut by size, so the later
        // ranges wait. For example, 40 of 100 records with more set ends the batch.
        full = full || bytes >= maxBytes || (page.more && page.records.size() < maxRecords);
        pages[i] = std::move(page);
    }
    return pages;
}

}  // namespace narvelo::relay
