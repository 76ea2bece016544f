#pragma once
// One fuzz input through a codec's memory reader: whatever the bytes, 0 or 1
// and a raster whose every row can be touched; a small picture read back is
// written again. (Encoding a large one that a few bytes described would slow
// the run down without reaching new code.) A codec that carries metadata
// reads it too; the EXIF goes through libexif as an upright load takes it,
// and the write back carries all of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "RasterFile.h"
#include "RasterFormat.h"
#include "RasterMetadata.h"
#include "TouchRaster.h"

inline void ReadAndWriteBack(CRasterFormat& codec, const uint8_t* data, size_t size)
{
    CRaster raster;
    CRasterMetadata meta;
    int read = 0;
    {
        // The buffer is lent: taken back before the stream goes.
        CRasterMemFile stream(const_cast<BYTE*>(data), DWORD(size));
        read = ReadRaster(codec, &stream, raster, meta);
        if (stream.m_pMemFile)
            stream.m_pMemFile->Detach();
    }
    if (!read || !raster.m_pBits)
        return;
    TouchRows(raster);
    const bool small = int64_t(raster.m_nWidth) * raster.m_nHeight <= (1 << 16);
    if (small && ApplyOrientation(raster, meta.GetOrientation()))
        meta.SetOrientation(1);
    BYTE* out = nullptr;
    DWORD outSize = 0;
    if (small && codec.Write(raster, out, outSize))
        std::free(out);
    if (small && !meta.IsEmpty()) {
        CRasterMemFile written;
        written.OpenForWrite();
        (void)WriteRaster(codec, &written, raster, 0, meta);
    }
}
