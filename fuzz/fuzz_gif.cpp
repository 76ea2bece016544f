// The GIF reader over a memory buffer, with the write back of what it read.
#include <cstddef>
#include <cstdint>

#include "CodecRoundTrip.h"
#include "GifFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    // Logical screens larger than a fuzz run should allocate and fill.
    if (size >= 10 && int64_t(GetLE16(data + 6)) * GetLE16(data + 8) > (int64_t(1) << 20))
        return 0;
    CGifFormat codec;
    ReadAndWriteBack(codec, data, size);
    return 0;
}
