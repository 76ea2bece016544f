// Any reader on the input, with its metadata, turned upright as a photo is
// loaded; then every writer on what it read, the metadata carried along, and
// the matching reader on each file written: whatever the bytes, every call
// gives 0 or 1, and a picture that a writer accepted reads back at its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FuzzBudget.h"
#include "QuietUi.h"
#include "RasterCodecs.h"
#include "RasterFile.h"
#include "RasterFormat.h"
#include "RasterMetadata.h"
#include "TouchRaster.h"

namespace {
// The JPEG codec passes stream errors on; none can arise over memory.
int ReadWith(CRasterFormat& codec, CRaster& raster, CRasterMetadata& meta, const uint8_t* data, size_t size)
{
    // The buffer is lent: taken back before the stream goes.
    CRasterMemFile stream(const_cast<BYTE*>(data), DWORD(size));
    const int result = ReadRaster(codec, &stream, raster, meta);
    if (stream.m_pMemFile)
        stream.m_pMemFile->Detach();
    if (result != 0 && result != 1)
        std::abort();
    return result;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallQuietUi();
    if (size < 1 || size > UINT32_MAX)
        return 0;
    // The first byte picks the reader (a row of the codec table), the rest is the file.
    const auto rows = GetRasterCodecs();
    std::unique_ptr<CRasterFormat> reader(rows[data[0] % rows.size()].create());
    CRaster raster;
    CRasterMetadata meta;
    if (!reader || !ReadWith(*reader, raster, meta, data + 1, size - 1) || !raster.m_pBits)
        return 0;
    TouchRows(raster);
    // Encoding a large picture that a few bytes described slows the run down
    // without reaching new code.
    if (int64_t(raster.m_nWidth) * raster.m_nHeight > (1 << 16))
        return 0;
    if (ApplyOrientation(raster, meta.GetOrientation()))
        meta.SetOrientation(1);
    for (const RasterCodecEntry& row : rows) {
        std::unique_ptr<CRasterFormat> codec(row.create());
        if (!codec)
            continue;
        CRasterMemFile out;
        out.OpenForWrite();
        const int written = WriteRaster(*codec, &out, raster, 0, meta);
        if (written != 0 && written != 1)
            std::abort();
        if (!written)
            continue;
        const DWORD outSize = out.m_pMemFile->GetLength();
        BYTE* file = out.m_pMemFile->Detach();
        CRaster back;
        CRasterMetadata carried;
        if (!ReadWith(*codec, back, carried, file, outSize))
            std::abort();
        // What was written reads back at the size it was written.
        if (back.m_nWidth != raster.m_nWidth || back.m_nHeight != raster.m_nHeight)
            std::abort();
        TouchRows(back);
        std::free(file);
    }
    return 0;
}
