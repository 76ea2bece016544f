#pragma once
// TIFF files through libtiff. Reads the first image of a file in either byte
// order: bilevel, grey, palette, RGB(A) and CMYK strips directly, and the
// layouts libtiff can only render (tiles, 16-bit samples, separate planes,
// YCbCr, JPEG) through its RGBA interface. Writes one little-endian image in
// strips of about 8 KB; the flags word is the Compression value (1 none,
// 5 LZW, 32773 PackBits, 3 and 4 CCITT for 1-bit rasters; 0 means none).
// Metadata: the ICC profile (tag 34675) and the XMP packet (tag 700); the
// EXIF directory is neither read nor written.
#include "PixcodecExport.h"
#include "codec/RasterFormat.h"
#include "codec/RasterMetadata.h"

class PIXCODEC_API CTifFormat : public CRasterFormat, public CRasterMetadataFormat {
public:
    CTifFormat();
    CTifFormat(const CTifFormat& other);
    CTifFormat& operator=(const CTifFormat& other);
    ~CTifFormat() override;

    using CRasterFormat::Read;
    using CRasterFormat::Write;

    int Read(CRasterFileBase* file, CRaster& raster) override;
    int Write(CRasterFileBase* file, CRaster& raster, DWORD flags) override;
    int ReadWithMetadata(CRasterFileBase* file, CRaster& raster, CRasterMetadata& meta) override;
    int WriteWithMetadata(CRasterFileBase* file, CRaster& raster, DWORD flags, const CRasterMetadata& meta) override;

private:
    int ReadInto(CRasterFileBase* file, CRaster& raster, CRasterMetadata* meta);
};
