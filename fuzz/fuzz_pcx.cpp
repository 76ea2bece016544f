// The PCX reader over a memory buffer: whatever the bytes, 0 or 1 and a
// raster whose every row can be touched; a raster read back is written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "PcxFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    // Headers that ask for more pixels than a fuzz run should allocate.
    if (size >= 12) {
        int64_t w = int64_t(GetLE16(data + 8)) - GetLE16(data + 4) + 1;
        int64_t h = int64_t(GetLE16(data + 10)) - GetLE16(data + 6) + 1;
        if (w > 0 && h > 0 && w * h > (int64_t(1) << 20))
            return 0;
    }
    CPcxFormat codec;
    CRaster raster;
    if (codec.Read(raster, data, DWORD(size)) && raster.m_pBits) {
        volatile BYTE sink = 0;
        for (LONG y = 0; y < raster.m_nHeight; ++y)
            sink = sink + raster.GetRow(y)[raster.m_nBytesPerRow - 1];
        // Small pictures only: encoding a large one that a few bytes
        // described would slow the run down without reaching new code.
        BYTE* out = nullptr;
        DWORD outSize = 0;
        if (int64_t(raster.m_nWidth) * raster.m_nHeight <= (1 << 16) && codec.Write(raster, out, outSize))
            std::free(out);
    }
    return 0;
}
