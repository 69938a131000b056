#pragma once

#include "markdown/MdDoc.h"
#include "markdown/TextSink.h"

#include <span>

// Runs with their marks written back, into the writer's buffer, for the paragraph writer
// (MarkdownWriter.cpp); callers outside the writer use serializeInline (MarkdownWriter.h).
// A written form is taken only when it reads back as the same marks: a plain line with no
// mark character and the usual marked line are known to, anything else is read back.
namespace MarkdownAppKit::detail {

// serializeInline(runs, inHeading) appended to `out`.
void appendRuns(TextSink &out, std::span<const MdRun> runs, bool inHeading);

} // namespace MarkdownAppKit::detail
