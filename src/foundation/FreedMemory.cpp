#include "foundation/FreedMemory.h"

#include <memory>
#include <system_error>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace FreedMemory {

namespace {

void trim()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace

void giveBack()
{
#if defined(__GLIBC__)
    releaseElsewhere({}, true);
#endif
}

void releaseElsewhere(std::function<void()> release, bool thenGiveBack)
{
    // Shared with the thread, so that it is still here should no thread be made; either way
    // the call and what it holds are dropped by whoever runs it.
    const auto held = std::make_shared<std::function<void()>>(std::move(release));
    const auto run = [held, thenGiveBack] {
        if (*held)
            (*held)();
        *held = nullptr;
        if (thenGiveBack)
            trim();
    };
    try {
        std::thread(run).detach();
    } catch (const std::system_error &) {
        run();
    }
}

} // namespace FreedMemory
