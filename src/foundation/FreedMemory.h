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
// After the load, blocks up to this many bytes come from the heap.
constexpr std::size_t kReusedUpTo = 32 * 1024 * 1024;

// Called once at the start, before any other thread: while the note loads, every block of
// kOwnPagesFrom bytes or more is given pages of its own, which go back to the system the
// moment it is freed. Left to itself the C library raises that bound to the size of each
// such block freed (up to 32 MB), so that the next ones come from the heap: the note's text
// as read, the Markdown written from it, the reading's arrays, each near the size of the
// note and freed at the load's end or soon after, then leave holes between what stays, on
// the window's thread and on the reading thread alike (some 18 MB once idle after a 10 MB
// journal's load). Nothing happens where the C library has no such setting.
void keepLargeBlocksApart();

// Called once the note is loaded: from then on blocks up to 32 MB come from the heap and a
// heap end of up to 64 MB stays with the process, as the C library itself would have it
// by then. A save's strings, each the size of the note, are asked for and freed at every
// save; in the heap they reuse the same warm pages, while pages of their own would be
// fresh each time (on this kind of machine a 10 MB note's save took 100-150 ms instead of
// 25 ms, its fresh pages' faults).
void reuseLargeBlocks();

} // namespace FreedMemory
