// The PCX reader over a memory buffer, with the write back of what it read.
#include <cstddef>
#include <cstdint>

#include "CodecRoundTrip.h"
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
    ReadAndWriteBack(codec, data, size);
    return 0;
}
