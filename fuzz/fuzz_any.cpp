// Any reader on the input, then every writer on what it read, then the
// matching reader on each file written: whatever the bytes, every call gives
// 0 or 1, and a picture that a writer accepted reads back at its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FuzzBudget.h"
#include "QuietUi.h"
#include "RasterCodecs.h"
#include "RasterFormat.h"
#include "TouchRaster.h"

namespace {
// The JPEG codec passes stream errors on; none can arise over memory.
int ReadWith(CRasterFormat& codec, CRaster& raster, const uint8_t* data, size_t size)
{
    const int result = codec.Read(raster, data, DWORD(size));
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
    if (!reader || !ReadWith(*reader, raster, data + 1, size - 1) || !raster.m_pBits)
        return 0;
    TouchRows(raster);
    // Encoding a large picture that a few bytes described slows the run down
    // without reaching new code.
    if (int64_t(raster.m_nWidth) * raster.m_nHeight > (1 << 16))
        return 0;
    for (const RasterCodecEntry& row : rows) {
        std::unique_ptr<CRasterFormat> codec(row.create());
        if (!codec)
            continue;
        BYTE* out = nullptr;
        DWORD outSize = 0;
        const int written = codec->Write(raster, out, outSize);
        if (written != 0 && written != 1)
            std::abort();
        if (!written)
            continue;
        CRaster back;
        if (!ReadWith(*codec, back, out, outSize))
            std::abort();
        // What was written reads back at the size it was written.
        if (back.m_nWidth != raster.m_nWidth || back.m_nHeight != raster.m_nHeight)
            std::abort();
        TouchRows(back);
        std::free(out);
    }
    return 0;
}
