#pragma once
// HEIF files through libheif: HEIC (HEVC) with CHeifFormat, AVIF (AV1) with
// CAvifFormat. Either reads the primary image of any HEIF file that libheif
// decodes into a 24-bit raster, upright as the file's rotation and mirror
// boxes say; samples of more than 8 bits keep their top 8, and alpha is
// composited over the readers' background colour (RasterBackground.h). Writes rasters of every depth as 8-bit colour,
// one image, in its own compression, at most 32768 pixels a side (what
// libheif reads; HEVC's levels stop near 16888).
//
// Metadata: the colr box's ICC profile, the Exif item and the XMP item; an
// EXIF orientation read is rewritten to 1, since the file's own boxes have
// turned the pixels already.
//
// Write flags: bits 0-7 are the quality 1-100 (0 means kDefaultQuality,
// above 100 means 100). The other bits are ignored.
//
// Exceptions from the stream pass to the caller; everything else gives 0
// with the reason as the last error.
#include "PixcodecExport.h"
#include "codec/RasterFormat.h"
#include "codec/RasterMetadata.h"

class PIXCODEC_API CHeifFormat : public CRasterFormat, public CRasterMetadataFormat {
public:
    CHeifFormat();
    CHeifFormat(const CHeifFormat& other);
    CHeifFormat& operator=(const CHeifFormat& other);
    ~CHeifFormat() override;

    using CRasterFormat::Read;
    using CRasterFormat::Write;

    int Read(CRasterFileBase* file, CRaster& raster) override;
    int Write(CRasterFileBase* file, CRaster& raster, DWORD flags) override;
    int ReadWithMetadata(CRasterFileBase* file, CRaster& raster, CRasterMetadata& meta) override;
    int WriteWithMetadata(CRasterFileBase* file, CRaster& raster, DWORD flags, const CRasterMetadata& meta) override;

    static constexpr DWORD kDefaultQuality = 50;

protected:
    enum Compression { hevc, av1 };
    explicit CHeifFormat(Compression compression);

private:
    int ReadInto(CRasterFileBase* file, CRaster& raster, CRasterMetadata* meta);

    Compression m_nCompression;
};

class PIXCODEC_API CAvifFormat : public CHeifFormat {
public:
    CAvifFormat();
    CAvifFormat(const CAvifFormat& other);
    CAvifFormat& operator=(const CAvifFormat& other);
    ~CAvifFormat() override;
};
