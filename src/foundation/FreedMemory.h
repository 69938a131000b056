#pragma once

#include <cstddef>

// Memory the process freed stays with the allocator, which keeps it for the next request:
// a large buffer given back in the middle of the heap (not at its end, nor in pages of its
// own) leaves the process as large as before. giveBack() hands the allocator's free pages
// to the system, on a short thread of its own: walking the heap takes tens of ms at the
// size of a long note's editor. Where a thread cannot be made (the process at its limit)
// it is done at once instead, late but safely. Nothing happens where the C library has no
// such call.
namespace FreedMemory {

void giveBack();

// Blocks of at least this many bytes get pages of their own.
constexpr std::size_t kOwnPagesFrom = 1024 * 1024;

// Called once at the start, before any other thread: every block of kOwnPagesFrom bytes or
// more is given pages of its own, which go back to the system the moment it is freed.
// Left to itself the C library raises that bound to the size of each such block freed (up
// to 32 MB), so that the next ones come from the heap: a long note's text, the Markdown
// written from it while it loads, the strings of a save, each the size of the note, then
// leave holes between what stays, on the window's thread and on the reading thread alike,
// that no later request of that size fills (some 18 MB once idle after a 10 MB journal's
// load, some 30 MB more after a save). Nothing happens where the C library has no such
// setting.
void keepLargeBlocksApart();

} // namespace FreedMemory
