#pragma once
// WebP files through libwebp, lossy and lossless. Reads a still image, or
// the first frame of an animation as its canvas shows it, into a 24-bit
// raster, transparent pixels over the readers' background colour
// (RasterBackground.h). Writes rasters of every depth as colour. Metadata:
// the ICCP, EXIF and XMP chunks of the extended format, through libwebpmux.
//
// Write flags: bits 0-7 are the quality 1-100 of a lossy file (above 100
// means 100); 0 asks for a lossless file. The other bits are ignored.
//
// Exceptions from the stream pass to the caller; everything else gives 0
// with the reason as the last error.
#include "PixcodecExport.h"
#include "codec/RasterFormat.h"
#include "codec/RasterMetadata.h"

class PIXCODEC_API CWebpFormat : public CRasterFormat, public CRasterMetadataFormat {
public:
    CWebpFormat();
    CWebpFormat(const CWebpFormat& other);
    CWebpFormat& operator=(const CWebpFormat& other);
    ~CWebpFormat() override;

    using CRasterFormat::Read;
    using CRasterFormat::Write;

    int Read(CRasterFileBase* file, CRaster& raster) override;
    int Write(CRasterFileBase* file, CRaster& raster, DWORD flags) override;
    int ReadWithMetadata(CRasterFileBase* file, CRaster& raster, CRasterMetadata& meta) override;
    int WriteWithMetadata(CRasterFileBase* file, CRaster& raster, DWORD flags, const CRasterMetadata& meta) override;

private:
    int ReadInto(CRasterFileBase* file, CRaster& raster, CRasterMetadata* meta);
};
