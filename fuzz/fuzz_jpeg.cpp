// The JPEG reader over a memory buffer: whatever the bytes, it returns 0 or 1.
#include <cstddef>
#include <cstdint>

#include "JpegFormat.h"
#include "JpegLimits.h"
#include "QuietUi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallQuietUi();
    if (size > UINT32_MAX || JpegFrameTooLarge(data, size))
        return 0;
    CJpegFormat codec;
    CRaster raster;
    if (codec.Read(raster, data, DWORD(size)) && raster.m_pBits) {
        // Touch every row, so a raster that is smaller than it says shows up.
        volatile BYTE sink = 0;
        for (LONG y = 0; y < raster.m_nHeight; ++y)
            sink = sink + raster.GetRow(y)[raster.m_nBytesPerRow - 1];
    }
    return 0;
}
