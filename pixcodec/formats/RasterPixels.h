#pragma once
// Rows of a raster of any depth as 8-bit colour triples, for writers whose
// formats have no palette or no 16-bit layout.
#include <cstddef>

#include "PixelFormat.h"
#include "Raster.h"

namespace pixrows {

// Row y (0 = top) as width triples; red first unless bgr is set.
inline void RowToTriples(const CRaster& raster, LONG y, BYTE* out, bool bgr)
{
    const BYTE* src = raster.GetRow(y);
    const LONG width = raster.m_nWidth;
    const int bits = raster.m_nBitCount;
    const int r = bgr ? 2 : 0, b = bgr ? 0 : 2;
    for (LONG x = 0; x < width; ++x, out += 3) {
        BYTE red, green, blue;
        if (bits == 24 || bits == 32) {
            const BYTE* p = src + size_t(x) * size_t(bits / 8);
            blue = p[0];
            green = p[1];
            red = p[2];
        } else if (bits == 16) {
            // 5-6-5 words, red on top, widened as the other readers of them do.
            const pixfmt::Rgb c = pixfmt::Shift565(WORD(src[2 * size_t(x)] | src[2 * size_t(x) + 1] << 8));
            red = c.red;
            green = c.green;
            blue = c.blue;
        } else {
            const RGBQUAD& e = raster.m_Palette[pixfmt::IndexAt(src, bits, size_t(x))];
            blue = e.rgbBlue;
            green = e.rgbGreen;
            red = e.rgbRed;
        }
        out[r] = red;
        out[1] = green;
        out[b] = blue;
    }
}

} // namespace pixrows
