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

} // namespace FreedMemory
