#pragma once
// Small generated pictures for the extras tests.
#include <string>

#include "Raster.h"
#include "RasterIO.h"
#include "TestSupport.h"

namespace extrastest {

// A width x height raster of the given depth with a pattern that changes from
// pixel to pixel and, below 16 bits, a palette of distinct colours.
inline CRaster Pattern(LONG width, LONG height, int bitCount)
{
    CRaster r;
    if (!r.SetDimensions(width, height, bitCount))
        return r;
    if (bitCount <= 8) {
        int n = 1 << bitCount;
        r.m_nColors = n;
        for (int i = 0; i < n; ++i)
            r.m_Palette[i] = RGBQUAD{BYTE(i * 37), BYTE(255 - i), BYTE(i * 11 + 3), 0};
    }
    testsupport::FillPattern(r, [](LONG x, LONG y) { return DWORD(x * 7 + y * 13); });
    return r;
}

using testsupport::SamePixels;

// Writes a picture file through the codec of its extension.
inline bool SavePicture(const std::string& path, LONG width, LONG height, int bitCount)
{
    CRaster r = Pattern(width, height, bitCount);
    return SaveRaster(r, path.c_str()) == 1;
}

} // namespace extrastest
