#pragma once
// Bitmaps whose header asks for more pixels than a fuzz run should allocate
// and convert are skipped; everything smaller goes through the reader.
#include <cstddef>
#include <cstdint>

#include "WinTypes.h"

// header: the information header (a file's bytes from offset 14 on).
inline bool BmpTooLarge(const uint8_t* header, size_t size)
{
    if (size < 12)
        return false;
    int64_t w, h;
    if (GetLE32(header) == 12) {
        w = GetLE16(header + 4);
        h = GetLE16(header + 6);
    } else {
        w = LONG(GetLE32(header + 4));
        h = LONG(GetLE32(header + 8));
    }
    if (h < 0)
        h = -h;
    return w > 0 && h > 0 && w * h > (int64_t(1) << 20);
}
