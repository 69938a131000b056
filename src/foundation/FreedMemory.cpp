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

} // namespace FreedMemory
