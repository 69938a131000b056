#pragma once

#include "Records.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace narvelo::relay {

// One text message on its way to one client. The text is shared by every client that
// gets the same message.
struct Frame {
    std::shared_ptr<const std::string> text;
    // For a `changed`: the revision before its records, and its last record's revision.
    std::int64_t prevRev = -1;
    std::int64_t lastRev = -1;
    // The front reports back (RelayCore::written) once this message has left.
    bool notifyWritten = false;

    std::size_t size() const { return text->size(); }
    bool isChange() const { return prevRev >= 0; }
};

Frame makeFrame(std::string text, bool notifyWritten = false);
Frame makeChangedFrame(std::int64_t prevRev, const std::vector<StoredRecord>& records);

// Changes that wait back to back for one client become one message where each starts at
// the revision where the one before it ended: the client takes a joined change exactly as
// it would take the parts one after another, and a client that reads slowly gets fewer,
// larger messages instead of falling further behind. Other messages and their order are
// kept; no joined message grows past maxBytes unless a single change already does.
std::vector<Frame> joinChanges(std::vector<Frame> frames, std::size_t maxBytes);

}  // namespace narvelo::relay
