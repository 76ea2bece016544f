#pragma once
// One fuzz input through a codec's memory reader: whatever the bytes, 0 or 1
// and a raster whose every row can be touched; a small picture read back is
// written again. (Encoding a large one that a few bytes described would slow
// the run down without reaching new code.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "RasterFormat.h"
#include "TouchRaster.h"

inline void ReadAndWriteBack(CRasterFormat& codec, const uint8_t* data, size_t size)
{
    CRaster raster;
    if (!codec.Read(raster, data, DWORD(size)) || !raster.m_pBits)
        return;
    TouchRows(raster);
    BYTE* out = nullptr;
    DWORD outSize = 0;
    if (int64_t(raster.m_nWidth) * raster.m_nHeight <= (1 << 16) && codec.Write(raster, out, outSize))
        std::free(out);
}
