// The packed-bitmap reader on a global memory block, as the clipboard hands
// it over: 0 or 1, and the block comes back unlocked and unchanged in size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzBudget.h"
#include "BmpFormat.h"
#include "GlobalMemory.h"
#include "TouchRaster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block)
        return 0;
    if (size)
        std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    CBmpFormat codec;
    CRaster raster;
    if (codec.GetRaster(block, raster))
        TouchRows(raster);
    if (GlobalSize(block) != size || GlobalUnlock(block))
        std::abort();
    GlobalFree(block);
    return 0;
}
