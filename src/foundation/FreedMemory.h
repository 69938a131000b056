#pragma once

// Memory the process freed stays with the allocator, which keeps it for the next request:
// a large buffer given back in the middle of the heap (not at its end, nor in pages of its
// own) leaves the process as large as before. giveBack() hands the allocator's free pages
// to the system, on a short thread of its own: walking the heap takes tens of ms at the
// size of a long note's editor. Where a thread cannot be made (the process at its limit)
// it is done at once instead, late but safely. Nothing happens where the C library has no
// such call.
namespace FreedMemory {

void giveBack();

} // namespace FreedMemory
