#pragma once
// Inputs whose JPEG frame headers ask for more pixels than a fuzzing run can
// afford are skipped; a decoder would honestly try to allocate them.
#include <cstddef>
#include <cstdint>

inline bool JpegFrameTooLarge(const uint8_t* data, size_t size, uint64_t maxPixels = uint64_t(1) << 22)
{
    for (size_t i = 0; i + 9 <= size; ++i) {
        if (data[i] != 0xFF)
            continue;
        uint8_t m = data[i + 1];
        // SOF0..SOF15, leaving out DHT (C4), JPG (C8) and DAC (CC).
        if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC)
            continue;
        uint64_t height = uint64_t(data[i + 5]) << 8 | data[i + 6];
        uint64_t width = uint64_t(data[i + 7]) << 8 | data[i + 8];
        if (width * height > maxPixels)
            return true;
    }
    return false;
}
