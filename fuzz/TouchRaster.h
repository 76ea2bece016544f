#pragma once
// Reads the last byte of every row of a decoded raster, so a block smaller
// than its fields claim shows up under the address sanitizer.
#include "Raster.h"

inline void TouchRows(const CRaster& raster)
{
    if (!raster.m_pBits)
        return;
    volatile BYTE sink = 0;
    for (LONG y = 0; y < raster.m_nHeight; ++y)
        sink = sink + raster.GetRow(y)[raster.m_nBytesPerRow - 1];
}
