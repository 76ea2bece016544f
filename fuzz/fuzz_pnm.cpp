// The portable-anymap reader over a memory buffer, with the write back of what it read.
#include <cstddef>
#include <cstdint>

#include "CodecRoundTrip.h"
#include "PbmFormat.h"

namespace {
// The width and height as the reader's header parse sees them: white space,
// zero bytes and comments skipped, the digits up to the first other byte.
bool HeaderTooLarge(const uint8_t* data, size_t size)
{
    size_t i = 2;
    uint64_t dims[2] = {0, 0};
    for (uint64_t& v : dims) {
        for (;;) {
            if (i >= size)
                return false;
            uint8_t c = data[i];
            if (c == '#') {
                while (i < size && data[i] != '\n' && data[i] != '\r')
                    ++i;
            } else if (c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == 0) {
                ++i;
            } else {
                break;
            }
        }
        while (i < size && data[i] >= '0' && data[i] <= '9') {
            v = v * 10 + (data[i++] - '0');
            if (v > (1u << 30))
                return true;
        }
        if (i < size && data[i] == '#')
            while (i < size && data[i] != '\n' && data[i] != '\r')
                ++i;
        ++i;
    }
    return dims[0] * dims[1] > (uint64_t(1) << 20);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX || HeaderTooLarge(data, size))
        return 0;
    CPbmFormat codec;
    ReadAndWriteBack(codec, data, size);
    return 0;
}
