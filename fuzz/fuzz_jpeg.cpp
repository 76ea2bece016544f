// The JPEG reader over a memory buffer: whatever the bytes, it returns 0 or 1.
#include <cstddef>
#include <cstdint>

#include "FuzzBudget.h"
#include "JpegFormat.h"
#include "QuietUi.h"
#include "TouchRaster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallQuietUi();
    if (size > UINT32_MAX)
        return 0;
    CJpegFormat codec;
    CRaster raster;
    if (codec.Read(raster, data, DWORD(size)))
        TouchRows(raster);
    return 0;
}
