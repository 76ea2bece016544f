// The JPEG reader over a memory buffer: whatever the bytes, it returns 0 or 1;
// then again with the metadata segments kept, and their EXIF through libexif.
#include <cstddef>
#include <cstdint>

#include "FuzzBudget.h"
#include "JpegFormat.h"
#include "QuietUi.h"
#include "RasterMetadata.h"
#include "TouchRaster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallQuietUi();
    if (size > UINT32_MAX)
        return 0;
    CJpegFormat codec;
    CRaster raster;
    if (codec.Read(raster, data, DWORD(size)))
        TouchRows(raster);
    CRasterMetadata meta;
    CRasterMemFile stream(const_cast<BYTE*>(data), DWORD(size));
    if (codec.ReadWithMetadata(&stream, raster, meta)) {
        TouchRows(raster);
        meta.GetOrientation();
        meta.SetOrientation(1);
    }
    // The buffer is lent: taken back before the stream goes.
    if (stream.m_pMemFile)
        stream.m_pMemFile->Detach();
    return 0;
}
