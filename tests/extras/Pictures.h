#pragma once
// Small generated pictures for the extras tests.
#include <string>

#include "Raster.h"
#include "RasterIO.h"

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
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
            DWORD v = DWORD(x * 7 + y * 13);
            if (bitCount <= 8)
                v %= DWORD(1) << bitCount;
            else if (bitCount == 16)
                v = (v * 2654435761u) & 0xFFFF;
            else
                v = (v * 2654435761u) & 0xFFFFFF;
            r.SetPixelIndex(x, y, v);
        }
    return r;
}

// Every pixel value equal (palette indices, or packed colours).
inline bool SamePixels(const CRaster& a, const CRaster& b)
{
    if (a.m_nWidth != b.m_nWidth || a.m_nHeight != b.m_nHeight)
        return false;
    for (LONG y = 0; y < a.m_nHeight; ++y)
        for (LONG x = 0; x < a.m_nWidth; ++x)
            if (a.GetPixelIndex(x, y) != b.GetPixelIndex(x, y))
                return false;
    return true;
}

// Writes a picture file through the codec of its extension.
inline bool SavePicture(const std::string& path, LONG width, LONG height, int bitCount)
{
    CRaster r = Pattern(width, height, bitCount);
    return SaveRaster(r, path.c_str()) == 1;
}

} // namespace extrastest
