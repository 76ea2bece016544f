#pragma once
// PNG files, read through libspng. Reads every colour type and bit depth,
// interlaced or not: palette images as 1-, 4- or 8-bit palette rasters (2-bit
// ones widened to 4), one-bit grey as a black-and-white 1-bit raster, other
// grey as 8-bit rasters with a grey ramp, colour as 24-bit rasters. 16-bit
// samples keep their high byte. Transparent and partly transparent pixels
// (alpha channels, tRNS) are put over the readers' background colour
// (RasterBackground.h): palette entries and grey keys in the palette, the
// others pixel by pixel; grey over a coloured background reads as colour.
// Metadata: iCCP, eXIf and the iTXt "XML:com.adobe.xmp" packet, written
// before the image data; other ancillary chunks are skipped.
//
// Writes (CPngWriter) 1-, 4- and 8-bit rasters as palette images (8-bit ones
// whose palette is the grey ramp as grey), other depths as 8-bit RGB, on up
// to GetRasterWriteThreads() threads, the same bytes for any number. Write
// flags: bits 0-3 are the compression level 1-9 (0 means 6, above 9 means 9):
// libdeflate's of that number (10 for 9), and where that leaves a band at more
// than a quarter of its size, zlib's of that number too; the other bits are
// ignored.
//
// Exceptions from the stream pass to the caller; everything else gives 0
// with the reason as the last error.
#include "PixcodecExport.h"
#include "codec/RasterFormat.h"
#include "codec/RasterMetadata.h"

class PIXCODEC_API CPngFormat : public CRasterFormat, public CRasterMetadataFormat {
public:
    CPngFormat();
    CPngFormat(const CPngFormat& other);
    CPngFormat& operator=(const CPngFormat& other);
    ~CPngFormat() override;

    using CRasterFormat::Read;
    using CRasterFormat::Write;

    int Read(CRasterFileBase* file, CRaster& raster) override;
    int Write(CRasterFileBase* file, CRaster& raster, DWORD flags) override;
    int ReadWithMetadata(CRasterFileBase* file, CRaster& raster, CRasterMetadata& meta) override;
    int WriteWithMetadata(CRasterFileBase* file, CRaster& raster, DWORD flags, const CRasterMetadata& meta) override;

    static constexpr DWORD kDefaultLevel = 6;

private:
    int ReadInto(CRasterFileBase* file, CRaster& raster, CRasterMetadata* meta);
};
