#pragma once
// Transparent pixels over the readers' background colour.
#include <cstddef>

#include "RasterBackground.h"
#include "core/WinTypes.h"

namespace pixalpha {

// value over background at coverage alpha (0-255), rounded.
inline BYTE Over(unsigned value, unsigned alpha, unsigned background)
{
    const unsigned t = value * alpha + background * (255 - alpha) + 128;
    return BYTE(((t >> 8) + t) >> 8);
}

// count blue, green, red, alpha pixels into blue, green, red ones; in and
// out may not overlap.
inline void BgraOver(const BYTE* in, BYTE* out, size_t count, const RasterBackground& bg)
{
    for (size_t i = 0; i < count; ++i, in += 4, out += 3) {
        const unsigned a = in[3];
        out[0] = Over(in[0], a, bg.blue);
        out[1] = Over(in[1], a, bg.green);
        out[2] = Over(in[2], a, bg.red);
    }
}

} // namespace pixalpha
