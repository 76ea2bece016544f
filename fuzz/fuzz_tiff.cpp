// The TIFF reader over a memory buffer, and the writer on whatever it read:
// whatever the bytes, each returns 0 or 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "QuietUi.h"
#include "TiffLimits.h"
#include "TifFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallQuietUi();
    if (size > UINT32_MAX || TiffImageTooLarge(data, size))
        return 0;
    CTifFormat codec;
    CRaster raster;
    if (codec.Read(raster, data, DWORD(size)) && raster.m_pBits) {
        // Touch every row, so a raster that is smaller than it says shows up.
        volatile BYTE sink = 0;
        for (LONG y = 0; y < raster.m_nHeight; ++y)
            sink = sink + raster.GetRow(y)[raster.m_nBytesPerRow - 1];
        BYTE* out = nullptr;
        DWORD length = 0;
        if (codec.Write(raster, out, length))
            std::free(out);
    }
    return 0;
}
