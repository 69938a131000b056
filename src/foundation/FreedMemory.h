#pragma once

#include <functional>

// Memory the process freed stays with the allocator, which keeps it for the next request:
// a large buffer given back in the middle of the heap (not at its end, nor in pages of its
// own) leaves the process as large as before. giveBack() hands the allocator's free pages
// to the system, on a short thread of its own: walking the heap takes tens of ms at the
// size of a long note's editor. Where a thread cannot be made (the process at its limit)
// it is done at once instead, late but safely. Nothing happens where the C library has no
// such call.
namespace FreedMemory {

void giveBack();

// Calls `release` on a short thread of its own and then, with `thenGiveBack`, gives the free
// pages back as giveBack() does. `release` drops the last hold on something made of many
// small blocks (a long note's paragraphs as read: freeing them takes tens of ms), which
// then goes without the window's thread waiting for it. `release` and what it holds are
// destroyed on that thread too. Where no thread can be made it runs at once.
void releaseElsewhere(std::function<void()> release, bool thenGiveBack);

} // namespace FreedMemory
