#pragma once
// ZSoft Paintbrush files: a 128-byte header, one line per row made of one to
// four colour planes, raw or run-length encoded, and a trailing 256-colour
// palette for 8-bit images. Read into 1-, 4-, 8- and 24-bit rasters.
#include "PixcodecExport.h"
#include "codec/RasterFormat.h"

class PIXCODEC_API CPcxFormat : public CRasterFormat {
public:
    CPcxFormat();
    CPcxFormat(const CPcxFormat& other);
    CPcxFormat& operator=(const CPcxFormat& other);
    ~CPcxFormat() override;

    using CRasterFormat::Read;
    using CRasterFormat::Write;

    // 0 for anything that is not a PCX file this codec can lay out, with the
    // reason in the thread's last error; never throws a CRasterError of its own.
    int Read(CRasterFileBase* file, CRaster& raster) override;
    // Bit 0 of flags selects run-length encoded lines. 1-bit rasters become one
    // bit plane, 4-bit rasters four; 8-bit rasters one byte plane with the
    // trailing palette; 16-, 24- and 32-bit rasters three byte planes.
    int Write(CRasterFileBase* file, CRaster& raster, DWORD flags) override;

private:
    // All image lines between the stream and a raster already sized from the
    // fields below; 1 when every row was handled.
    // Raise CRasterError with the reason of a failure.
    void ReadImage(CRaster& raster);
    void WriteImage(CRaster& raster, DWORD flags);
    int Decode(CRaster& raster);
    int DecodeRLE(CRaster& raster);
    int Encode(CRaster& raster);
    int EncodeRLE(CRaster& raster);

    BYTE m_nEncoding;     // 0 raw lines, otherwise RLE
    BYTE m_nBitsPerPixel; // bits of one pixel in one plane
    BYTE m_nPlanes;
    WORD m_nBytesPerLine; // bytes of one plane line
};
