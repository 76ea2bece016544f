/*
 * Rounds a buffer inwards to 2 MB boundaries and passes that range to madvise, whose result is
 * ignored.
 */
#include "HugePages.h"

#include <cstdint>
#include <sys/mman.h>

void AdviseHugePages(void* p, size_t size)
{
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    // From 4 MB up, an aligned 2 MB page always fits inside.
    if (!p || size < 2 * kHuge)
        return;
    uintptr_t first = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    uintptr_t last = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHuge - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
