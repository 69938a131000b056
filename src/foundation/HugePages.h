#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Asks the kernel to back the whole 2 MB pages inside a large, not yet touched buffer
// with huge pages. A buffer of tens of megabytes that is filled once (a 10 MB note's
// paragraphs) otherwise costs one page fault per 4 KB on its first write, which takes
// longer than the work written into it. Only advice: where the kernel keeps huge pages
// for such requests it uses them, elsewhere nothing changes. Small buffers are left
// alone.
namespace HugePages {

inline void advise(const void *data, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    if (!data || bytes < 2 * kHuge)
        return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace HugePages
