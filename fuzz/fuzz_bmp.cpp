// The BMP file reader over a memory buffer: whatever the bytes, 0 or 1 and
// a raster whose every row can be touched.
#include <cstddef>
#include <cstdint>

#include "FuzzBudget.h"
#include "BmpFormat.h"
#include "TouchRaster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    CBmpFormat codec;
    CRaster raster;
    if (codec.Read(raster, data, DWORD(size)))
        TouchRows(raster);
    return 0;
}
