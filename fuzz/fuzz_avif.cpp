// The AVIF reader over a memory buffer, with the write back of what it read.
#include <cstddef>
#include <cstdint>

#include "CodecRoundTrip.h"
#include "HeifFormat.h"
#include "RasterLimits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    // Pictures larger than a fuzz run should allocate and fill are refused by
    // the reader's own budget.
    static const bool limited = (SetRasterPixelLimit(uint64_t(1) << 22), true);
    (void)limited;
    CAvifFormat codec;
    ReadAndWriteBack(codec, data, size);
    return 0;
}
