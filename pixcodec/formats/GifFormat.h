#pragma once
// GIF files: reads the first image of a GIF87a or GIF89a file into an 8-bit
// palette raster the size of the logical screen; writes rasters as a
// single-image GIF87a file with a 256-entry global colour table.
// The LZW coder is our own: codes of minimum size + 1 up to 12 bits, least
// significant bit first, in sub-blocks of at most 255 bytes; the encoder keeps
// its dictionary in one open-addressed table of packed entries. The coder and
// its tables are made for each Read and Write (GifLzw.h), so the codec holds
// no state of its own and copies by the defaults.
#include "PixcodecExport.h"
#include "codec/RasterFormat.h"

class PIXCODEC_API CGifFormat : public CRasterFormat {
public:
    CGifFormat();
    CGifFormat(const CGifFormat& other);
    CGifFormat& operator=(const CGifFormat& other);
    ~CGifFormat() override;

    using CRasterFormat::Read;
    using CRasterFormat::Write;

    // 1 on success, 0 on failure. A CRasterError raised inside the call, the
    // stream's included, ends in 0 with its text as the last error; other
    // exceptions (std::bad_alloc, a disk file's CFileException) pass to the
    // caller.
    int Read(CRasterFileBase* file, CRaster& raster) override;
    // Rasters of 16, 24 and 32 bits are first reduced to at most 256 colours
    // (QuantizeRaster); flags bit 0 (kDither) asks for Floyd-Steinberg
    // dithering there. The other bits are not used, and palette rasters are
    // written as they are. 0 for empty rasters and sizes the file's 16-bit
    // fields cannot hold; errors are handled as in Read.
    int Write(CRasterFileBase* file, CRaster& raster, DWORD flags) override;

    static constexpr DWORD kDither = 1;
    static constexpr int kTableSize = 5003;
    static constexpr int kBlockBytes = 255;
    static constexpr WORD kFlushCode = 0x2000;
};
