#pragma once
// WebP files through libwebp, lossy and lossless. Reads a still image into a
// 24-bit raster (alpha dropped); animations are refused. Writes rasters of
// every depth as colour.
//
// Write flags: bits 0-7 are the quality 1-100 of a lossy file (above 100
// means 100); 0 asks for a lossless file. The other bits are ignored.
//
// Exceptions from the stream pass to the caller; everything else gives 0
// with the reason as the last error.
#include "PixcodecExport.h"
#include "codec/RasterFormat.h"

class PIXCODEC_API CWebpFormat : public CRasterFormat {
public:
    CWebpFormat();
    CWebpFormat(const CWebpFormat& other);
    CWebpFormat& operator=(const CWebpFormat& other);
    ~CWebpFormat() override;

    using CRasterFormat::Read;
    using CRasterFormat::Write;

    int Read(CRasterFileBase* file, CRaster& raster) override;
    int Write(CRasterFileBase* file, CRaster& raster, DWORD flags) override;
};
