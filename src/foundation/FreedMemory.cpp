#include "foundation/FreedMemory.h"

#include <system_error>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace FreedMemory {

void giveBack()
{
#if defined(__GLIBC__)
    try {
        std::thread([] { malloc_trim(0); }).detach();
    } catch (const std::system_error &) {
        malloc_trim(0);
    }
#endif
}

void keepLargeBlocksApart()
{
#if defined(__GLIBC__)
    // A fixed bound also stops the C library from raising it.
    mallopt(M_MMAP_THRESHOLD, int(kOwnPagesFrom));
#endif
}

void reuseLargeBlocks()
{
#if defined(__GLIBC__)
    // The largest bound the C library takes on a 64-bit system, and twice that for the
    // heap's end, the relation it keeps when it raises them itself.
    mallopt(M_MMAP_THRESHOLD, int(kReusedUpTo));
    mallopt(M_TRIM_THRESHOLD, int(2 * kReusedUpTo));
#endif
}

} // namespace FreedMemory
