/*
 * Builds outgoing frames whose text is shared and immutable. Frames for changes carry the revision
 * range they cover, prevRev to lastRev. joinChanges merges runs of change frames whose ranges
 * chain into single frames up to a byte limit, and keeps every other frame and the overall order.
 */
#include "Frame.h"

#include "WireJson.h"

#include <string_view>

namespace narvelo::relay {

Frame makeFrame(std::string text, bool notifyWritten)
{
    Frame frame;
    frame.text = std::make_shared<const std::string>(std::move(text));
    frame.notifyWritten = notifyWritten;
    return frame;
}

Frame makeChangedFrame(std::int64_t prevRev, const std::vector<StoredRecord>& records)
{
    Frame frame = makeFrame(wire::encodeChanged(prevRev, records));
    frame.prevRev = prevRev;
    // With no records the frame covers no revisions, so lastRev equals prevRev.
    frame.lastRev = records.empty() ? prevRev : records.back().rev;
    return frame;
}

std::vector<Frame> joinChanges(std::vector<Frame> frames, std::size_t maxBytes)
{
    std::vector<Frame> out;
    out.reserve(frames.size());
    // For example, A (5→7), B (7→9) and a non-change C become one frame (5→9) followed by C. A
    // frame whose prevRev differs from the previous lastRev starts a new group.
    for (std::size_t first = 0; first < frames.size();) {
        std::size_t end = first + 1;
        if (frames[first].isChange()) {
            std::size_t bytes = frames[first].size();
            while (end < frames.size() && frames[end].isChange() && frames[end].prevRev == frames[end - 1].lastRev
                   && bytes + frames[end].size() <= maxBytes) {
                bytes += frames[end].size();
                ++end;
            }
        }
        if (end == first + 1) {
            out.push_back(std::move(frames[first]));
        } else {
            std::vector<std::string_view> parts;
            for (std::size_t i = first; i < end; ++i)
                parts.push_back(wire::changedRecords(*frames[i].text, frames[i].prevRev));
            Frame joined = makeFrame(wire::encodeChangedParts(frames[first].prevRev, parts));
            joined.prevRev = frames[first].prevRev;
            joined.lastRev = frames[end - 1].lastRev;
            out.push_back(std::move(joined));
        }
        first = end;
    }
    return out;
}

}  // namespace narvelo::relay
