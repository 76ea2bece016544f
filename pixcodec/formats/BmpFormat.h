#pragma once
// Windows bitmap files: uncompressed 1/4/8/16/24/32-bit pixels, RLE4 and
// RLE8, bit-field masks, the 12-byte OS/2 header and the longer Windows
// headers. 16- and 32-bit files are read into 24-bit rasters. Also reads a
// packed bitmap (no file header) from a global memory block.
#include "PixcodecExport.h"
#include "codec/RasterFormat.h"

struct BmpCoderAccess;

class PIXCODEC_API CBmpFormat : public CRasterFormat {
public:
    CBmpFormat();
    CBmpFormat(const CBmpFormat& other);
    CBmpFormat& operator=(const CBmpFormat& other);
    ~CBmpFormat() override;

    using CRasterFormat::Read;
    using CRasterFormat::Write;

    // Reads one bitmap file from the stream's current position.
    int Read(CRasterFileBase* file, CRaster& raster) override;
    // Writes an uncompressed bitmap file; the flags are not used.
    int Write(CRasterFileBase* file, CRaster& raster, DWORD flags) override;
    // dib: a global memory handle holding a packed bitmap (header, colour
    // table, pixels). The block is neither freed nor changed.
    int GetRaster(void* dib, CRaster& raster);

private:
    friend struct BmpCoderAccess;

    // The decoders fill a raster already sized from the current stream; the
    // encoders write a raster's pixel data to it. 0 when the stream ends early.
    int DecodeRGB(CRaster& raster);
    int DecodeRLE8(CRaster& raster);
    int DecodeRLE4(CRaster& raster);
    int EncodeRGB(CRaster& raster);
    int EncodeRLE8(CRaster& raster);
    int EncodeRLE4(CRaster& raster);

    int ReadFile(CRaster& raster);
    // Information header, colour table and pixels; a packed bitmap has no
    // pixel offset.
    int ReadBitmap(CRaster& raster, bool packed, DWORD offBits);
};
