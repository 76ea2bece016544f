#pragma once
// The short runs of the vector kernels' paint. Each kernel has a copy of its
// own (internal linkage), built with its own flags, so that no copy built for
// one processor can be picked for another's code.
#include <cstring>
#include <emmintrin.h>

#include "FillKernel.h"

namespace mosaic {

// Writes n < 32 bytes of whole pixels from p and nothing beyond them, from a
// colour's byte pattern of 18 bytes or more that starts with the run's first
// channel: a copy at byte o of the run starts at pattern[o % 3].
static inline void FillShortRun(BYTE* p, size_t n, const BYTE* pattern)
{
    if (n >= 16) { // n - 16 = 2 (mod 3)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + 2)));
        return;
    }
    if (n >= 8) { // n - 8 = 1 (mod 3)
        std::memcpy(p, pattern, 8);
        std::memcpy(p + n - 8, pattern + 1, 8);
        return;
    }
    for (size_t i = 0; i < n; i += 3)
        std::memcpy(p + i, pattern, 3);
}

} // namespace mosaic
