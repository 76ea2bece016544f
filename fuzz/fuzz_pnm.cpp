// The portable-anymap reader over a memory buffer, with the write back of what it read.
#include <cstddef>
#include <cstdint>

#include "FuzzBudget.h"
#include "CodecRoundTrip.h"
#include "PbmFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    CPbmFormat codec;
    ReadAndWriteBack(codec, data, size);
    return 0;
}
