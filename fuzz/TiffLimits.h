#pragma once
// Inputs whose first TIFF directory asks for more pixels than a fuzzing run
// can afford (counting the stretch of non-square pixels) are skipped; the
// reader would honestly allocate and fill them.
#include <cstddef>
#include <cstdint>

inline bool TiffImageTooLarge(const uint8_t* data, size_t size, double maxPixels = double(1 << 22))
{
    if (size < 8 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M')))
        return false;
    const bool big = data[0] == 'M';
    auto get16 = [&](size_t at) -> uint32_t {
        return at + 2 > size ? 0 : big ? uint32_t(data[at]) << 8 | data[at + 1] : uint32_t(data[at + 1]) << 8 | data[at];
    };
    auto get32 = [&](size_t at) -> uint32_t {
        return at + 4 > size ? 0 : big ? get16(at) << 16 | get16(at + 2) : get16(at + 2) << 16 | get16(at);
    };
    const size_t ifd = get32(4);
    const uint32_t count = get16(ifd);
    double width = 0, height = 0, xres = 0, yres = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t e = ifd + 2 + 12 * size_t(i);
        const uint32_t tag = get16(e), type = get16(e + 2);
        const double value = type == 3 ? get16(e + 8) : get32(e + 8);
        if (tag == 256 && value > width)
            width = value;
        if (tag == 257 && value > height)
            height = value;
        if ((tag == 282 || tag == 283) && type == 5) {
            const size_t at = get32(e + 8);
            const double den = get32(at + 4);
            (tag == 282 ? xres : yres) = den ? get32(at) / den : 0;
        }
    }
    double stretch = 1;
    if (xres > 0 && yres > 0)
        stretch = xres > yres ? xres / yres : yres / xres;
    return width * height > maxPixels || width * height * stretch > 4 * maxPixels;
}
